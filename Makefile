# The two commands: `make demo` and `make check`.
BUILD ?= build
CMAKE_FLAGS ?=
ifeq ($(CI),true)
CMAKE_FLAGS += -DGRIND_WERROR=ON
endif

.PHONY: all setup build demo check clean

all: build

setup:
	@bash scripts/setup.sh

$(BUILD)/build.ninja: CMakeLists.txt | setup
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: setup $(BUILD)/build.ninja
	cmake --build $(BUILD)

demo: build
	bash scripts/demo.sh $(BUILD)

check: build
	cd $(BUILD) && ctest --output-on-failure

clean:
	rm -rf $(BUILD)
