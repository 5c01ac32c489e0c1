# Framory Studio: set-up, build, test and run.
#   make run    deps + configure + build, then start the program (build/src/framory-studio)
#   make deps   install the Debian packages the build needs (only what is missing)
#   make test   deps + configure + build + the whole test suite
#   make build  deps + configure + build
#   make asan   AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan, whole suite
#   make tsan   ThreadSanitizer build in build-tsan, tests of the threaded layers (die_after_fork=0:
#               QProcess starts children the vfork way, which ThreadSanitizer takes for a fork)
#   (the sanitizer builds are separate folders and never part of `make test`)

BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

DEB_PACKAGES := \
	build-essential cmake ninja-build ccache pkg-config git \
	qt6-base-dev qt6-base-dev-tools libgl-dev \
	libopencv-core-dev libopencv-imgproc-dev libopencv-imgcodecs-dev \
	libopencv-photo-dev libopencv-objdetect-dev libopencv-dnn-dev \
	liblcms2-dev libtiff-dev libjpeg62-turbo-dev libturbojpeg0-dev libpng-dev zlib1g-dev \
	libexiv2-dev nlohmann-json3-dev libfmt-dev libsqlite3-dev libzip-dev \
	libgtest-dev libgmock-dev libbenchmark-dev \
	fonts-dejavu-core

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: deps configure build run test bench clean asan tsan

deps:
	@missing=""; \
	for p in $(DEB_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  export DEBIAN_FRONTEND=noninteractive; \
	  $(SUDO) apt-get update -q && \
	  $(SUDO) apt-get install -y -q --no-install-recommends $$missing; \
	else echo "All build dependencies are installed."; fi

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS)

configure: deps $(BUILD_DIR)/build.ninja

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/src/framory-studio

test: build
	cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

bench: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target benchmarks

# _GLIBCXX_ASSERTIONS checks standard-container indexing; _DEBUG turns on OpenCV's inline
# bounds checks (Mat::at, Mat::ptr).
ASAN_CXX_FLAGS := -fsanitize=address,undefined,float-cast-overflow \
	-fno-sanitize-recover=undefined,float-cast-overflow -fno-omit-frame-pointer \
	-D_GLIBCXX_ASSERTIONS -D_DEBUG
SANITIZER_CMAKE := -G Ninja -DCMAKE_BUILD_TYPE=Debug -DFRAMORY_BUILD_BENCH=OFF

# OpenCV's OpenCL runtime is loaded on demand and keeps dynamic thread-local storage that the
# leak checker of this compiler cannot walk (it stops with "Tracer caught signal 11"): sanitizer
# runs keep OpenCV on its CPU paths (the program falls back to them wherever OpenCL is missing).
asan: deps
	cmake -S . -B build-asan $(SANITIZER_CMAKE) -DCMAKE_CXX_FLAGS="$(ASAN_CXX_FLAGS)"
	cmake --build build-asan -j $(JOBS)
	cd build-asan && QT_QPA_PLATFORM=offscreen OPENCV_OPENCL_RUNTIME=disabled \
	  ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_init_order=1 \
	  ctest --output-on-failure -j $(JOBS)

TSAN_TESTS := test_core test_imaging test_model test_tether test_app
# test_services runs in two parts: once a test has started a helper program (the gphoto
# controller's), the sanitizer has lost the records of the starting thread and reports races in
# every later test.
TSAN_SERVICES_RUNS := -GPhotoController* GPhotoController*
TSAN_ENV := QT_QPA_PLATFORM=offscreen FRAMORY_LOG_LEVEL= \
	TSAN_OPTIONS="second_deadlock_stack=1 die_after_fork=0 suppressions=$(CURDIR)/tests/sanitizers/tsan.supp"

tsan: deps
	cmake -S . -B build-tsan $(SANITIZER_CMAKE) -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer"
	cmake --build build-tsan -j $(JOBS) --target $(TSAN_TESTS) test_services
	cd build-tsan/tests && for t in $(TSAN_TESTS); do $(TSAN_ENV) ./$$t || exit 1; done
	cd build-tsan/tests && set -f && for f in $(TSAN_SERVICES_RUNS); do \
	  $(TSAN_ENV) ./test_services --gtest_filter="$$f" || exit 1; done

clean:
	rm -rf $(BUILD_DIR)
