# Thin wrapper around CMake: `make` builds build/maptranspose, `make test` runs every test.
BUILD := build
CMAKE_FLAGS ?=
MAKEFLAGS += --no-print-directory

.PHONY: all run test bench sample format clean

all:
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) --target maptranspose -j

run: all
	@./$(BUILD)/maptranspose

test: all
	@cmake --build $(BUILD) --target maptranspose_tests -j
	@ctest --test-dir $(BUILD) --output-on-failure -j4

bench: all
	@cmake --build $(BUILD) --target bench_run -j
	@./$(BUILD)/bench_run

# Writes the example map again from the map builder.
sample: all
	@cmake --build $(BUILD) --target make_sample_map -j
	@./$(BUILD)/make_sample_map examples/square_room.map

format:
	@clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	@rm -rf $(BUILD)
