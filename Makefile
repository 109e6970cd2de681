# Thin wrapper around CMake: `make` builds build/maptranspose, `make test` runs every test.
# Each target first installs the Debian packages it needs where the machine lacks them.
BUILD := build
CMAKE_FLAGS ?=
# The program of build/ is static, as a release's is, where the system can link one (Linux,
# FreeBSD); elsewhere, as on macOS, whose linker makes no static program, it is linked as
# the system's programs are. CMAKE_FLAGS can say otherwise.
STATIC := $(if $(filter Linux FreeBSD,$(shell uname -s)),ON,OFF)
NATIVE_FLAGS = -DMAPTRANSPOSE_STATIC=$(STATIC) $(CMAKE_FLAGS)
# What the program is built from; newer than the stamp, there is something to build.
PROGRAM_SOURCES := CMakeLists.txt cmake app console platform transpose
BUILT := $(BUILD)/program-built
# In the shell: whether build/maptranspose is missing or older than any of its sources.
STALE = [ ! -e $(BUILT) ] || [ -n "$$(find $(PROGRAM_SOURCES) -newer $(BUILT) -print -quit)" ]
MAKEFLAGS += --no-print-directory
# One build or test job per core, never an unbounded number: nproc where it exists, else
# the POSIX name of the count, else the BSDs' and macOS's.
JOBS := $(shell nproc 2>/dev/null || getconf _NPROCESSORS_ONLN 2>/dev/null || \
  sysctl -n hw.ncpu 2>/dev/null || echo 1)
NEED := setup/ensure-packages
# The seconds any one test may take before ctest ends it as failed, so that a hung test
# cannot hang the run: the longest takes a few seconds natively, and some ten times that
# under an emulator.
TEST_TIMEOUT ?= 300
# Runs the tests of the build tree that follows it, failing where there are none.
CTEST = ctest --output-on-failure --no-tests=error --timeout $(TEST_TIMEOUT) -j$(JOBS) --test-dir

FUZZ_SECONDS ?= 60
PREFIX ?= /usr/local
WINDOWS := build-windows
# Wine keeps its Windows set-up inside the Windows build tree.
export WINEPREFIX ?= $(CURDIR)/$(WINDOWS)/wine-prefix

.PHONY: all help run test install uninstall package apt-repo check-apt-repo check-package check-reproducible windows \
	windows-test cross-test portable-test man sanitize fuzz fuzz-corpus tidy bench sample format \
	libcxx-test clean distclean

# The program alone: no GoogleTest, no test code.
all: ## builds build/maptranspose alone, without the tests (plain `make`)
	@$(NEED) run
	@cmake -S . -B $(BUILD) $(NATIVE_FLAGS) >/dev/null
	@cmake --build $(BUILD) --target maptranspose -j$(JOBS)
	@touch $(BUILT)

# Each target with the line after its `##`, in the Makefile's order; a .PHONY target without
# one fails it, so that the list keeps up with the Makefile.
help: ## lists these targets
	@awk 'function take(line) { while (sub(/\\$$/, "", line) && (getline more) > 0) line = line more; \
	    return line } \
	  /^\.PHONY:/ { $$0 = take($$0); for (i = 2; i <= NF; i++) phony[$$i] = 1; next } \
	  /^[a-z][a-z0-9-]*:([^=]|$$)/ && / ## / { name = substr($$0, 1, index($$0, ":") - 1); \
	    text[name] = substr($$0, index($$0, " ## ") + 4); order[++count] = name } \
	  END { print "make TARGET, where TARGET is one of:"; \
	    for (i = 1; i <= count; i++) if (order[i] in phony) printf "  %-19s %s\n", order[i], text[order[i]]; \
	    for (name in phony) if (!(name in text)) { print "Makefile: no ## line for " name > "/dev/stderr"; bad = 1 } \
	    exit bad }' $(firstword $(MAKEFILE_LIST))

# The build's lines are shown only when it fails, so that the screen holds the dialogue alone.
run: ## builds build/maptranspose where it is not up to date, then starts it
	@$(NEED) run
	@if $(STALE); then echo "building $(BUILD)/maptranspose before it starts" >&2; fi
	@log=$$(mktemp) && { $(MAKE) all </dev/null >"$$log" 2>&1 || { cat "$$log"; rm -f "$$log"; exit 1; }; } && \
	  rm -f "$$log"
	@./$(BUILD)/maptranspose

test: ## builds the program and its tests, then runs every test through CTest
	@$(NEED) run test
	@cmake -S . -B $(BUILD) $(NATIVE_FLAGS) >/dev/null
	@cmake --build $(BUILD) --target maptranspose maptranspose_tests -j$(JOBS)
	@touch $(BUILT)
	@$(CTEST) $(BUILD)

# The stripped program at PREFIX/bin and its manual page at PREFIX/share/man/man1, below
# DESTDIR when that is set: the program that `make` built, copied, so that an install as
# root (sudo make install) writes nothing into the checkout. Only the checkout's owner has
# it built first where it is missing or older than its sources; anyone else is told to run
# `make` first. `make uninstall` removes the same two files, named here, so that it needs no
# list kept in the build tree, and the manual's section folder where that is left empty.
DESTINATION = $(abspath $(DESTDIR))$(PREFIX)
MAN_FOLDER = $(DESTINATION)/share/man/man1
install: ## installs the program that `make` built, and its manual, under PREFIX
	@if $(STALE); then \
	  if [ -n "$$(find . -prune -user "$$(id -u)")" ]; then $(MAKE) all; else \
	    echo "$(BUILD)/maptranspose is missing or older than its sources: run 'make' first, as the checkout's owner" >&2; \
	    exit 1; fi; fi
	@mkdir -p $(DESTINATION)/bin $(MAN_FOLDER)
	@install -p -m 0755 -s $(BUILD)/maptranspose $(DESTINATION)/bin/maptranspose
	@echo "installed $(DESTINATION)/bin/maptranspose"
	@install -p -m 0644 maptranspose.1 $(MAN_FOLDER)/maptranspose.1
	@echo "installed $(MAN_FOLDER)/maptranspose.1"

uninstall: ## removes what `make install` put under PREFIX
	@found=; for file in $(DESTINATION)/bin/maptranspose $(MAN_FOLDER)/maptranspose.1; do \
	  if [ -e "$$file" ] || [ -L "$$file" ]; then rm -f "$$file" || exit 1; echo "removed $$file"; found=1; fi; \
	done; \
	rmdir $(MAN_FOLDER) 2>/dev/null || true; \
	[ -n "$$found" ] || { echo "nothing of maptranspose is installed in $(DESTINATION)" >&2; exit 1; }

# The Debian source package and its packages for amd64, arm64 and armhf (these two
# cross-built in a root of tools/distro-test, as root), a Linux tarball for each of them and
# the Windows zip, their .buildinfo files and SHA256SUMS, in dist/.
package: ## makes the release artifacts, their .buildinfo files and SHA256SUMS in dist/
	@$(NEED) run windows package distro
	@packaging/make-dist

# A signed apt repository of dist/'s Debian packages in dist/apt/, signed with the secret key
# of the GnuPG home APT_GNUPGHOME (APT_SIGNING_KEY picks one), or with a throwaway key.
apt-repo: ## puts a signed apt repository of dist/'s Debian packages in dist/apt/
	@$(NEED) run windows package distro apt
	@packaging/current-dist
	@packaging/make-apt-repo

# The apt repository as its users take it, over 127.0.0.1 in a fresh Debian 13 root: the
# install, the program on the example, an upgrade, and a repository of another key refused.
check-apt-repo: ## installs and upgrades from dist/apt/ over 127.0.0.1 in a fresh Debian 13 root
	@$(NEED) run windows package apt distro
	@packaging/check-apt-repo

# Builds the artifacts again in a fresh clone elsewhere and compares every byte with dist/.
check-reproducible: ## builds the artifacts again elsewhere and compares them with dist/
	@$(NEED) run windows package distro
	@packaging/check-reproducible

# Unpacks each artifact of dist/ in a scratch folder and runs the README's example with it;
# makes the artifacts first where dist/ is missing or older than the sources.
check-package: ## unpacks each artifact of dist/ and runs the README's example with it
	@$(NEED) run windows wine package distro
	@packaging/check-dist

# The Windows program, cross-built with mingw-w64 and linked statically.
# The toolchain is named only when the build is first configured; CMake keeps it after that.
windows: ## cross-builds build-windows/maptranspose.exe with mingw-w64
	@$(NEED) run windows
	@cmake -S . -B $(WINDOWS) \
	  $(if $(wildcard $(WINDOWS)/CMakeCache.txt),,-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake) >/dev/null
	@cmake --build $(WINDOWS) --target maptranspose -j$(JOBS)
	@echo "built $(WINDOWS)/maptranspose.exe"

# The unit and pipe tests on the Windows build, run under Wine.
windows-test: ## runs the unit and pipe tests on the Windows build, under Wine
	@$(NEED) run test windows wine
	@$(MAKE) windows
	@cmake --build $(WINDOWS) --target maptranspose_tests -j$(JOBS)
	@cmake/run-wine wineboot --init
	@$(CTEST) $(WINDOWS)

# The unit and end-to-end tests cross-built for Linux on other processors with Debian's
# cross compilers and run under qemu-user, which also starts the program for them: all of
# CROSS_ARCHS, or the one that `make cross-test ARCH=...` names. Only ARCH on the command
# line counts, as other tools set it in the environment for their own use.
CROSS_ARCHS := arm64 armhf s390x i386
CROSS_TEST_ARCHS := $(if $(filter command line,$(origin ARCH)),$(ARCH),$(CROSS_ARCHS))
cross-test: ## runs the tests cross-built for arm64, armhf, s390x and i386 under qemu-user
	@$(NEED) run test cross
	@for arch in $(CROSS_TEST_ARCHS); do \
	  case " $(CROSS_ARCHS) " in *" $$arch "*) ;; \
	    *) echo "no cross build for '$$arch': ARCH is one of $(CROSS_ARCHS)" >&2; exit 2 ;; esac; \
	  tree=build-$$arch; start=$$(date +%s); \
	  cmake -S . -B $$tree -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/linux-$$arch.cmake >/dev/null && \
	  cmake --build $$tree --target maptranspose maptranspose_tests -j$(JOBS) && built=$$(date +%s) && \
	  $(CTEST) $$tree && \
	  echo "$$arch: built in $$((built - start)) s, tested in $$(($$(date +%s) - built)) s" || exit 1; \
	done

# Every test again, on a build that uses none of the calls that only some systems have, as
# on macOS and FreeBSD: the fallbacks that those systems take, tested here.
PORTABLE := build-portable
portable-test: ## runs every test on the build that takes the macOS and FreeBSD fallbacks
	@$(NEED) run test
	@cmake -S . -B $(PORTABLE) -DMAPTRANSPOSE_PORTABLE_POSIX=ON $(NATIVE_FLAGS) >/dev/null
	@cmake --build $(PORTABLE) --target maptranspose maptranspose_tests -j$(JOBS)
	@$(CTEST) $(PORTABLE)

# The program and every test built as macOS builds them, with clang and its own C++ library,
# libc++, and the portable calls, the POSIX files with no GNU name in reach; linked as macOS
# links, not statically. GoogleTest is built from its sources for libc++. The tests use what
# Linux has, so that the program's fallbacks meet full disks of the test's own.
LIBCXX := build-libcxx
libcxx-test: ## runs every test built with clang and libc++, as on macOS
	@$(NEED) run test libcxx
	@cmake -S . -B $(LIBCXX) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS=-stdlib=libc++ \
	  -DMAPTRANSPOSE_PORTABLE_POSIX=ON -DMAPTRANSPOSE_STRICT_POSIX_HEADERS=ON \
	  -DMAPTRANSPOSE_TESTS_BEYOND_POSIX=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(LIBCXX) --target maptranspose maptranspose_tests bench_run -j$(JOBS)
	@$(CTEST) $(LIBCXX)

# The README's two commands, `make run` on the example map and `make test`, as root in fresh
# roots of Debian 12, Debian 13 and Ubuntu 24.04, then the install by a user with sudo; the
# roots are made once with mmdebstrap and kept in DISTRO_CACHE (tools/distro-test);
# `make distro-test DISTROS=debian-13` runs one.
.PHONY: distro-test
DISTROS ?=
distro-test: ## as root, runs `make run` and `make test` in fresh roots of other releases
	@$(NEED) distro
	@JOBS=$(JOBS) tools/distro-test $(DISTROS)

# The release check against FreeBSD's own headers and libc++, which nothing here can run: the
# program, the tests and the benchmark built, and the fuzz targets compiled (libFuzzer has no
# FreeBSD runtime here), with clang 19 for FreeBSD 13.5 on x86-64 against FREEBSD_ROOT, its
# base unpacked as docs/building.md says; the default build and the portable one, each from
# scratch, failing on any error or warning. Not in CI, as the root is not in the checkout.
FREEBSD := build-freebsd
.PHONY: freebsd-check freebsd-clean
freebsd-check: ## builds everything against the FreeBSD 13.5 root in FREEBSD_ROOT (see docs/building.md)
	@$(NEED) freebsd
	@[ -n "$(FREEBSD_ROOT)" ] || { echo "name FreeBSD's base: make freebsd-check FREEBSD_ROOT=DIR (see docs/building.md)" >&2; exit 2; }
	@for kind in default portable; do \
	  tree=$(FREEBSD)/$$kind && mkdir -p $$tree && log=$$tree/build.log && \
	  { cmake -S . -B $$tree -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/freebsd-cross.cmake \
	      -DFREEBSD_ROOT=$(abspath $(FREEBSD_ROOT)) \
	      -DMAPTRANSPOSE_PORTABLE_POSIX=$$([ $$kind = portable ] && echo ON || echo OFF) && \
	    cmake --build $$tree --clean-first --target maptranspose maptranspose_tests bench_run \
	      fuzz_targets -j$(JOBS); } >$$log 2>&1 || { cat $$log; exit 1; }; \
	  if grep 'warning:' $$log; then echo "FreeBSD 13.5, $$kind build: warnings (above)" >&2; exit 1; fi; \
	  echo "FreeBSD 13.5, $$kind build: the program, the tests, the benchmark and the fuzz targets, without a warning"; \
	done

clean: freebsd-clean
freebsd-clean: ## removes the FreeBSD check's build tree, as make clean does
	@rm -rf $(FREEBSD)

# Every test again, built with AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: ## runs every test built with AddressSanitizer and UndefinedBehaviorSanitizer
	@$(NEED) run test
	@cmake -S . -B build-sanitize -DMAPTRANSPOSE_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build build-sanitize --target maptranspose maptranspose_tests -j$(JOBS)
	@$(CTEST) build-sanitize

# Runs each fuzz target for FUZZ_SECONDS from the committed corpus and the build's own, then
# adds to the build's corpus, build-fuzz/corpus/, the inputs that reached code it did not reach
# before. `make fuzz-corpus` adds them to the committed corpus in fuzz/corpus/ instead.
FUZZ_CORPUS ?= build-fuzz/corpus
fuzz: ## runs each fuzz target for FUZZ_SECONDS, adding new inputs to build-fuzz/corpus/
	@$(NEED) run fuzz
	@cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DMAPTRANSPOSE_FUZZ=ON \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build build-fuzz --target entry_fuzz map_fuzz line_fuzz -j$(JOBS)
	@for target in entry map line; do \
	  corpus=$(FUZZ_CORPUS)/$$target && mkdir -p build-fuzz/found-$$target "$$corpus" && \
	  { [ "$$corpus" -ef fuzz/corpus/$$target ] || cp -Rn fuzz/corpus/$$target/. "$$corpus"; } && \
	  ./build-fuzz/$${target}_fuzz -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -artifact_prefix=build-fuzz/ build-fuzz/found-$$target "$$corpus" && \
	  ./build-fuzz/$${target}_fuzz -merge=1 "$$corpus" build-fuzz/found-$$target \
	    >build-fuzz/merge-$$target.log 2>&1 && tail -n 1 build-fuzz/merge-$$target.log || exit 1; \
	done

fuzz-corpus: ## runs the fuzz targets, adding new inputs to the committed fuzz/corpus/
	@$(MAKE) fuzz FUZZ_CORPUS=fuzz/corpus

# The manual page must render without a single warning, as the POSIX page and as the
# Windows program's manual (the register W).
man: ## checks that the manual page renders without a warning, for POSIX and Windows
	@$(NEED) checks
	@warnings=$$(man --warnings -l maptranspose.1 2>&1 >/dev/null); \
	  if [ -n "$$warnings" ]; then echo "$$warnings"; exit 1; fi
	@warnings=$$(groff -ww -z -t -man -rW1 maptranspose.1 2>&1); \
	  if [ -n "$$warnings" ]; then echo "$$warnings"; exit 1; fi
	@echo "maptranspose.1: renders without warnings, for POSIX and for Windows"

# clang-tidy with the committed .clang-tidy over every source; any finding fails. Then
# include-what-you-use over every source (the Windows ones where mingw-w64 is installed) and
# every header, alone: a file that lacks an include of what it uses fails, even where another
# header brings it in by chance. The
# Windows files are checked against the Windows build's flags and mingw-w64's headers, once
# `make windows` has configured that build.
MINGW_CXX := x86_64-w64-mingw32-g++-posix
tidy: ## runs clang-tidy and include-what-you-use over every source
	@$(NEED) run test checks
	@$(MAKE) all
	@run-clang-tidy -p $(BUILD) -j $(JOBS) -quiet $$(git ls-files '*.cpp' | grep -v _win32 | sed 's|^|$(CURDIR)/|') \
	  >$(BUILD)/tidy.log 2>&1 || { grep -A3 -E 'warning:|error:' $(BUILD)/tidy.log; exit 1; }
	@tools/check-includes $(BUILD) $(JOBS)
	@if [ -f $(WINDOWS)/compile_commands.json ]; then \
	  run-clang-tidy -p $(WINDOWS) -j $(JOBS) -quiet \
	    $$(echo | $(MINGW_CXX) -E -x c++ - -v 2>&1 | sed -n 's|^ \(/.*/c++.*\)|-extra-arg=-isystem\1|p') \
	    $$(git ls-files '*_win32.cpp' | sed 's|^|$(CURDIR)/|') >$(WINDOWS)/tidy.log 2>&1 \
	    || { grep -A3 -E 'warning:|error:' $(WINDOWS)/tidy.log; exit 1; }; \
	  echo "clang-tidy: no findings"; \
	else echo "clang-tidy: no findings in the POSIX files; the Windows files were skipped: run 'make windows' first"; fi

# Measures the file system of BENCH_DIR, the current folder unless told otherwise.
BENCH_DIR ?= .
bench: all ## times whole runs on the largest map in BENCH_DIR's file system
	@cmake --build $(BUILD) --target bench_run -j$(JOBS)
	@cd $(BENCH_DIR) && $(abspath $(BUILD))/bench_run

# Writes the example map again from the map builder.
sample: all ## writes examples/square_room.map again from the map builder
	@cmake --build $(BUILD) --target make_sample_map -j$(JOBS)
	@./$(BUILD)/make_sample_map examples/square_room.map

format: ## formats the sources with the committed .clang-format
	@$(NEED) format
	@clang-format -i $$(git ls-files '*.cpp' '*.h')

# Every build tree, that of .ci/run's plain CMake steps and a root that a killed distro-test
# left among them; the artifacts in dist/ stay, for `make distclean` to remove too.
clean: ## removes every build tree, keeping the artifacts in dist/
	@rm -rf $(BUILD) $(WINDOWS) $(CROSS_ARCHS:%=build-%) $(PORTABLE) $(LIBCXX) build-sanitize build-fuzz build-package \
	  build-plain build-distro

distclean: clean ## removes every build tree and dist/
	@rm -rf dist
