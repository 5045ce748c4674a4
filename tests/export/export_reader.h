#pragma once

// The exports read back by an independent reader (Python's csv module, a strict SRT parse, a
// .list split on "|"): tests/export/read_exports.py.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "media/process.h"
#include "support/fixtures.h"

namespace sonorive::test {

inline std::optional<std::string> python_program() {
    try {
        return program_on_path("python3");
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// What the reader made of `path` as `kind` (list, csv, srt); a test failure when it refused it.
inline nlohmann::json read_back(const std::string& kind, const std::string& path) {
    const auto python = python_program();
    if (!python) {
        ADD_FAILURE() << "python3 is needed to read the exports back";
        return nullptr;
    }
    const ProcessResult r = _run_checked({*python, SONORIVE_EXPORT_READER, kind, path});
    if (r.exit_code != 0) {
        ADD_FAILURE() << kind << " reader refused " << path << ": " << r.stderr_text;
        return nullptr;
    }
    return nlohmann::json::parse(r.stdout_text);
}

#define SONORIVE_SKIP_WITHOUT_PYTHON()       \
    if (!::sonorive::test::python_program()) \
    GTEST_SKIP() << "python3 not on PATH"

}  // namespace sonorive::test
