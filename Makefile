# Thin wrapper over the CMake presets.
.PHONY: test deps bench fuzz clean run

deps:
	scripts/install-deps

test: deps
	cmake --preset test
	cmake --build --preset test
	# One test per core; a small machine gets at least two.
	ctest --preset test -j $$(n=$$(nproc); [ $$n -lt 2 ] && n=2; echo $$n)

# The application from a release build, in the desktop's tray.
run: deps
	cmake --preset release
	cmake --build --preset release
	build/release/src/app/orvane

bench: deps
	cmake --preset bench
	cmake --build --preset bench

clean:
	rm -rf build
