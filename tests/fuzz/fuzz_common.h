// Shared by the fuzz targets: a private scratch folder, and the rule that a
// reader either succeeds or raises the core's error; anything else escaping
// (another exception, a crash, a sanitizer report) is a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "base/error.h"

namespace fuzz {

inline const std::filesystem::path& scratch() {
    static const std::filesystem::path dir = [] {
        std::filesystem::path d = std::filesystem::temp_directory_path() /
                                  ("zorezave-fuzz-" + std::to_string(getpid()));
        std::filesystem::create_directories(d);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratch(), ignored);
        });
        return d;
    }();
    return dir;
}

inline std::string writeFile(const std::string& name, const std::string& content) {
    const std::filesystem::path path = scratch() / name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    return path.string();
}

// FUZZ_VERBOSE=1 prints the error each input ends in, to check what a kept
// input still exercises.
template <class F>
void expectOnlyCoreErrors(F f) {
    try {
        f();
    } catch (const ZorezaveError& e) {
        if (std::getenv("FUZZ_VERBOSE")) std::fprintf(stderr, "core error: %s\n", e.what());
    }
}

inline bool blank(const std::string& s) {
    return s.find_first_not_of(" \t\r\n") == std::string::npos;
}

inline std::string text(const uint8_t* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// A crash that names the broken promise, so libFuzzer keeps the input.
[[noreturn]] inline void broken(const char* what) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
}

}  // namespace fuzz
