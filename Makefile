# The two commands of the README, and the extra ones for developers.
# Every target first installs what the machine lacks (fast when all is there).
PRESET ?= ci
BUILD  := build/$(PRESET)

.PHONY: deps build test run package bench fuzz sanitize crash crash-plant noqt windows windows-test clean

deps:
	@scripts/install-deps.sh

build: deps
	@cmake --preset $(PRESET) >/dev/null
	@cmake --build --preset $(PRESET)

test: build
	@ctest --preset $(PRESET)

# The display is checked before anything is installed or built.
run:
	@if [ -z "$$DISPLAY" ]; then \
	  echo "make run: no display to open the window on (DISPLAY is not set); nimbrel-cli works without one." >&2; \
	  exit 1; \
	fi
	@$(MAKE) --no-print-directory build
	@cd $(BUILD)/workdir && ./nimbrel

# A Debian package of what `cmake --install` installs: build/ci/nimbrel_*.deb.
package: build
	@scripts/install-deps.sh package
	@cmake --build --preset $(PRESET) --target package

bench: deps
	@cmake --preset bench >/dev/null
	@cmake --build --preset bench
	@bench/run.sh build/bench

fuzz:
	@scripts/install-deps.sh fuzz
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz
	@fuzz/run.sh build/fuzz

# Every test again, built with AddressSanitizer and UndefinedBehaviorSanitizer;
# any finding fails the test it happens in.
sanitize: deps
	@cmake --preset sanitize >/dev/null
	@cmake --build --preset sanitize
	@ctest --preset sanitize

# nimbrel-cli and every test that needs no Qt, built without Qt (build/noqt),
# as a machine or a cross build without it would. The same flags as the test
# build, so most objects come from the compiler cache.
noqt: deps
	@cmake -S . -B build/noqt -G Ninja -DNIMBREL_QT=OFF -DNIMBREL_TESTS=ON -DNIMBREL_WERROR=ON \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build build/noqt
	@ctest --test-dir build/noqt -j2 --output-on-failure

# Every state a power loss can leave while apply, restore, set and import
# replace files, from one strace run of each; any bad state fails.
crash: build
	@scripts/install-deps.sh crash
	@tests/crash/explore.py --cli $(BUILD)/bin/nimbrel-cli

# The same, on six builds each with a durability fault planted: each must fail it.
crash-plant: build
	@scripts/install-deps.sh crash
	@tests/crash/plant.sh $(BUILD)/bin/nimbrel-cli

# nimbrel-cli for 64-bit Windows, cross-built with mingw-w64 (build/windows),
# and its zip: build/windows/nimbrel-cli-<version>-win64.zip. What does not
# build for Windows yet is listed, with the reasons, in cmake/WindowsPending.cmake.
windows:
	@scripts/install-deps.sh windows
	@cmake --preset windows >/dev/null
	@cmake --build --preset windows --target windows_zip

# The tests that build for Windows, one ctest entry per program, under wine
# in a prefix of the build's own (build/windows/wineprefix, made once).
windows-test: windows
	@cmake --build --preset windows
	@ctest --preset windows; status=$$?; \
	  WINEPREFIX=$(CURDIR)/build/windows/wineprefix wineserver -w 2>/dev/null; exit $$status

clean:
	rm -rf build
