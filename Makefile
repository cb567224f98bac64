# Entry points; the work is in scripts/.
.PHONY: run test build setup clean

run: setup build
	scripts/run

test: setup build
	scripts/test

build:
	scripts/build

setup:
	scripts/setup

clean:
	rm -rf build web/dist
