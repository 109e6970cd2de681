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

.PHONY: all run test install uninstall package apt-repo check-apt-repo check-package check-reproducible windows \
	windows-test cross-test portable-test man sanitize fuzz fuzz-corpus tidy bench sample format \
	libcxx-test clean

# The program alone: no GoogleTest, no test code.
all:
	@$(NEED) run
	@cmake -S . -B $(BUILD) $(NATIVE_FLAGS) >/dev/null
	@cmake --build $(BUILD) --target maptranspose -j$(JOBS)
	@touch $(BUILT)

# The build's lines are shown only when it fails, so that the screen holds the dialogue alone.
run:
	@$(NEED) run
	@if [ ! -e $(BUILT) ] || [ -n "$$(find $(PROGRAM_SOURCES) -newer $(BUILT) -print -quit)" ]; then \
	  echo "building $(BUILD)/maptranspose before it starts" >&2; fi
	@log=$$(mktemp) && { $(MAKE) all </dev/null >"$$log" 2>&1 || { cat "$$log"; rm -f "$$log"; exit 1; }; } && \
	  rm -f "$$log"
	@./$(BUILD)/maptranspose

test:
	@$(NEED) run test
	@cmake -S . -B $(BUILD) $(NATIVE_FLAGS) >/dev/null
	@cmake --build $(BUILD) --target maptranspose maptranspose_tests -j$(JOBS)
	@touch $(BUILT)
	@$(CTEST) $(BUILD)

# The stripped program at PREFIX/bin and its manual page at PREFIX/share/man/man1, below
# DESTDIR when that is set. Each destination's list of files is kept in the build tree, for
# `make uninstall` with the same PREFIX and DESTDIR.
DESTINATION = $(abspath $(DESTDIR))$(PREFIX)
INSTALLED = $(BUILD)/installed$(DESTINATION)/files.txt
install: all
	@DESTDIR=$(abspath $(DESTDIR)) cmake --install $(BUILD) --strip --prefix $(PREFIX)
	@mkdir -p $(dir $(INSTALLED))
	@{ cat $(INSTALLED) 2>/dev/null; sed 's|^|$(abspath $(DESTDIR))|' $(BUILD)/install_manifest.txt; echo; } | \
	  sed '/^$$/d' | sort -u >$(INSTALLED).new && mv $(INSTALLED).new $(INSTALLED)

uninstall:
	@test -f $(INSTALLED) || { echo "nothing was installed from $(BUILD) into $(DESTINATION)"; exit 1; }
	@tr '\n' '\0' <$(INSTALLED) | xargs -0 rm -fv
	@rm $(INSTALLED)

# The Debian source package and its packages for amd64, arm64 and armhf (these two
# cross-built in a root of tools/distro-test, as root), a Linux tarball for each of them and
# the Windows zip, their .buildinfo files and SHA256SUMS, in dist/.
package:
	@$(NEED) run windows package distro
	@packaging/make-dist

# A signed apt repository of dist/'s Debian packages in dist/apt/, signed with the secret key
# of the GnuPG home APT_GNUPGHOME (APT_SIGNING_KEY picks one), or with a throwaway key.
apt-repo:
	@$(NEED) run windows package distro apt
	@packaging/current-dist
	@packaging/make-apt-repo

# The apt repository as its users take it, over 127.0.0.1 in a fresh Debian 13 root: the
# install, the program on the example, an upgrade, and a repository of another key refused.
check-apt-repo:
	@$(NEED) run windows package apt distro
	@packaging/check-apt-repo

# Builds the artifacts again in a fresh clone elsewhere and compares every byte with dist/.
check-reproducible:
	@$(NEED) run windows package distro
	@packaging/check-reproducible

# Unpacks each artifact of dist/ in a scratch folder and runs the README's example with it;
# makes the artifacts first where dist/ is missing or older than the sources.
check-package:
	@$(NEED) run windows package distro
	@packaging/check-dist

# The Windows program, cross-built with mingw-w64 and linked statically.
# The toolchain is named only when the build is first configured; CMake keeps it after that.
windows:
	@$(NEED) run windows
	@cmake -S . -B $(WINDOWS) \
	  $(if $(wildcard $(WINDOWS)/CMakeCache.txt),,-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake) >/dev/null
	@cmake --build $(WINDOWS) --target maptranspose -j$(JOBS)
	@echo "built $(WINDOWS)/maptranspose.exe"

# The unit and pipe tests on the Windows build, run under Wine.
windows-test:
	@$(NEED) run test windows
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
cross-test:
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
portable-test:
	@$(NEED) run test
	@cmake -S . -B $(PORTABLE) -DMAPTRANSPOSE_PORTABLE_POSIX=ON $(NATIVE_FLAGS) >/dev/null
	@cmake --build $(PORTABLE) --target maptranspose maptranspose_tests -j$(JOBS)
	@$(CTEST) $(PORTABLE)

# The program and every test built as macOS builds them, with clang and its own C++ library,
# libc++, and the portable calls, the POSIX files with no GNU name in reach; linked as macOS
# links, not statically. GoogleTest is built from its sources for libc++. The tests use what
# Linux has, so that the program's fallbacks meet full disks of the test's own.
LIBCXX := build-libcxx
libcxx-test:
	@$(NEED) run test libcxx
	@cmake -S . -B $(LIBCXX) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS=-stdlib=libc++ \
	  -DMAPTRANSPOSE_PORTABLE_POSIX=ON -DMAPTRANSPOSE_STRICT_POSIX_HEADERS=ON \
	  -DMAPTRANSPOSE_LINUX_TEST_FEATURES=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(LIBCXX) --target maptranspose maptranspose_tests bench_run -j$(JOBS)
	@$(CTEST) $(LIBCXX)

# The README's two commands, `make run` on the example map and `make test`, as root in fresh
# roots of Debian 13 and Ubuntu 24.04, made once with mmdebstrap and kept in DISTRO_CACHE
# (tools/distro-test); `make distro-test DISTROS=debian-13` runs one.
.PHONY: distro-test
DISTROS ?=
distro-test:
	@$(NEED) distro
	@JOBS=$(JOBS) tools/distro-test $(DISTROS)

# Every test again, built with AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize:
	@$(NEED) run test
	@cmake -S . -B build-sanitize -DMAPTRANSPOSE_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build build-sanitize --target maptranspose maptranspose_tests -j$(JOBS)
	@$(CTEST) build-sanitize

# Runs each fuzz target for FUZZ_SECONDS from the committed corpus and the build's own, then
# adds to the build's corpus, build-fuzz/corpus/, the inputs that reached code it did not reach
# before. `make fuzz-corpus` adds them to the committed corpus in fuzz/corpus/ instead.
FUZZ_CORPUS ?= build-fuzz/corpus
fuzz:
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

fuzz-corpus:
	@$(MAKE) fuzz FUZZ_CORPUS=fuzz/corpus

# The manual page must render without a single warning, as the POSIX page and as the
# Windows program's manual (the register W).
man:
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
tidy:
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
bench: all
	@cmake --build $(BUILD) --target bench_run -j$(JOBS)
	@cd $(BENCH_DIR) && $(abspath $(BUILD))/bench_run

# Writes the example map again from the map builder.
sample: all
	@cmake --build $(BUILD) --target make_sample_map -j$(JOBS)
	@./$(BUILD)/make_sample_map examples/square_room.map

format:
	@$(NEED) format
	@clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	@rm -rf $(BUILD) $(WINDOWS) $(CROSS_ARCHS:%=build-%) $(PORTABLE) $(LIBCXX) build-sanitize build-fuzz build-package dist
