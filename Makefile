# Thin wrapper over the CMake presets.
.PHONY: test deps bench fuzz clean

deps:
	scripts/install-deps

test: deps
	cmake --preset test
	cmake --build --preset test
	ctest --preset test

bench: deps
	cmake --preset bench
	cmake --build --preset bench

clean:
	rm -rf build
