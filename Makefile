# make run   builds everything and starts the program
# make test  builds everything, checks the layout and lint, and runs every test layer (C++, front end, end to end)
# make bench prints the speed figures
# make test-sanitize runs the dialog stress tests in builds with the address and thread sanitizers

BUILD ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

.DELETE_ON_ERROR:

.PHONY: all bootstrap standin-keys web native run test test-native test-web test-standin test-e2e test-sanitize lint bench clean

all: native

bootstrap: .bootstrap.stamp

.bootstrap.stamp: scripts/bootstrap package.json package-lock.json
	bash scripts/bootstrap
	@touch $@

# The front-end build reruns only when one of its inputs changed: a file of the page or of the
# shell's page modules (test files aside), a folder of theirs (a file added or removed), the
# build's configuration, the installed packages or the installation settings.
WEB_INPUTS := $(shell find web shell/js -mindepth 1 -type d -o -type f ! -name '*.test.js' ! -name '*.test.mjs' 2>/dev/null) \
	vite.config.js package.json package-lock.json $(wildcard config/settings.json)

web: dist/index.html

dist/index.html: $(WEB_INPUTS) | bootstrap
	npx vite build --logLevel warn
	@touch $@

# The stand-in services' signing key and certificate authority are made on this machine, never
# committed; the build trusts them when the settings name no other key.
standin-keys: bootstrap
	node standin/make_keys.mjs
	node standin/make_certs.mjs

$(BUILD)/build.ninja: CMakeLists.txt | bootstrap standin-keys
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

native: web standin-keys $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: native
	node standin/run.mjs -- $(BUILD)/vlm_rec

test: native
	$(MAKE) lint test-native test-web test-standin test-e2e

# Layout and lint: clang-format for the C++ code, Prettier and ESLint for the JavaScript and Vue code.
lint: | bootstrap
	git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
	npx prettier --check --log-level warn .
	npx eslint --max-warnings 0 .

test-native:
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-web:
	npx vitest run

# The stand-in services' own tests (tests beside each service module).
test-standin:
	node --test --test-reporter=spec standin/

test-e2e:
	node --test --test-concurrency=1 --test-timeout=300000 --test-reporter=spec e2e/

# The dialog stress tests where a memory fault or a data race ends the run: the C++ one in a build
# with the address and undefined-behaviour sanitizers and in one with the thread sanitizer, the
# end-to-end one against the program of the first. Each build is a whole build of its own (about
# a quarter of an hour on a busy machine), so `make test` leaves them out.
SANITIZED_TESTS := DialogStress.*:DialogScript.*:Plugins.Dialogs*
SANITIZE_CONFIGURE = cmake -S . -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

test-sanitize: web standin-keys
	$(SANITIZE_CONFIGURE) -B $(BUILD)/asan "-DCMAKE_CXX_FLAGS=-fsanitize=address,undefined -fno-omit-frame-pointer" \
		"-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined"
	cmake --build $(BUILD)/asan -j $(JOBS) --target vlm_rec shell_tests
	$(SANITIZE_CONFIGURE) -B $(BUILD)/tsan "-DCMAKE_CXX_FLAGS=-fsanitize=thread" "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread"
	cmake --build $(BUILD)/tsan -j $(JOBS) --target shell_tests
	ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1 $(BUILD)/asan/bin/shell_tests --gtest_filter='$(SANITIZED_TESTS)'
	TSAN_OPTIONS=halt_on_error=1 $(BUILD)/tsan/bin/shell_tests --gtest_filter='$(SANITIZED_TESTS)'
	ASAN_OPTIONS=detect_leaks=0 VLM_BINARY=$(BUILD)/asan/vlm_rec \
		node --test --test-concurrency=1 --test-reporter=spec e2e/dialog_stress.test.mjs

bench: native
	node bench/run.mjs

clean:
	rm -rf $(BUILD) dist .bootstrap.stamp
