# The two commands: `make run` and `make test`.
BUILD ?= build

JOBS ?= $(shell nproc)

.PHONY: run test build deps bench clean install wasm-run web serve web-test

deps:
	@sh scripts/deps.sh

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@$(BUILD)/vexilmo

test: build wasm-run
	@cmake -S . -B $(BUILD) -DVEXIL_WASM_RUN=$(CURDIR)/$(WASM_BUILD)/vexil-run.js >/dev/null
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Installs the programs, the desktop entry, the icon, the MIME types and the manual pages:
# `make install` (PREFIX=/usr/local), `make install PREFIX=/usr DESTDIR=/tmp/pkg` for a package.
PREFIX ?= /usr/local
install: build
	@cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)
	@DESTDIR=$(DESTDIR) cmake --install $(BUILD)

bench: build
	@$(BUILD)/vexil-bench

# The browser build, with emscripten and libraries compiled from Debian's source packages by
# scripts/web-deps.sh (into build-web-deps/): `make wasm-run` is vexil-run for node, `make web`
# the page in $(BUILD)/web, `make serve` serves it on 127.0.0.1:$(PORT), `make web-test` drives
# the page in headless Chromium.
WASM_BUILD ?= build-wasm
PORT ?= 8080
EMENV = NODE_PATH=/usr/share/nodejs
wasm-run:
	@sh scripts/web-deps.sh --run
	@$(EMENV) emcmake cmake -S . -B $(WASM_BUILD) -DCMAKE_BUILD_TYPE=Release \
		-DVEXIL_WEB_PAGE=$(CURDIR)/$(BUILD)/web >/dev/null
	@$(EMENV) cmake --build $(WASM_BUILD) -j $(JOBS) --target vexil-run

web:
	@sh scripts/web-deps.sh
	@$(EMENV) emcmake cmake -S . -B $(WASM_BUILD) -DCMAKE_BUILD_TYPE=Release \
		-DVEXIL_WEB_PAGE=$(CURDIR)/$(BUILD)/web >/dev/null
	@$(EMENV) cmake --build $(WASM_BUILD) -j $(JOBS) --target vexil-web

serve: web
	@echo "Vexilmo in the browser: http://127.0.0.1:$(PORT)/"
	@python3 -m http.server $(PORT) --bind 127.0.0.1 --directory $(BUILD)/web

web-test: build web
	@node tests/web/smoke/smoke_test.js $(CURDIR)/$(BUILD)/web $(BUILD)/vexil-run $(BUILD)/vexilmo

clean:
	rm -rf $(BUILD) build-asan $(WASM_BUILD)
