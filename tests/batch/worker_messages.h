#pragma once

// Reading the worker's messages in tests: each as one comparable line, the analysis
// percentages checked and folded into one line.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "batch/messages.h"
#include "common/text.h"

namespace sonorive::test {

// One message as a line: status|progress|start|stop, "—" for an absent progress.
inline std::string line_of(const ProgressMessage& m) {
    auto state = [](const std::optional<ButtonState>& s) {
        return !s ? "?" : (*s == ButtonState::Normal ? "on" : "off");
    };
    return m.status.value_or("?") + "|" +
           (m.progress ? format_shortest_double(*m.progress) : std::string("—")) + "|" +
           state(m.start_state) + "|" + state(m.stop_state);
}

inline bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

inline std::vector<ProgressMessage> drain(MessageQueue& q) {
    std::vector<ProgressMessage> out;
    while (auto m = q.try_get()) {
        out.push_back(std::move(*m));
    }
    return out;
}

inline bool is_analysis(const ProgressMessage& m) {
    return m.status && m.status->rfind("分析进度：", 0) == 0;
}

// Checks every run of analysis messages (text, value, buttons, rising, ending at 100) and
// replaces each run by one line "<analysis>", so the rest can be compared exactly.
inline std::vector<std::string> collapse(const std::vector<ProgressMessage>& messages) {
    std::vector<std::string> lines;
    double last = -1.0;
    bool in_run = false;
    for (const auto& m : messages) {
        if (!is_analysis(m)) {
            if (in_run) {
                EXPECT_EQ(last, 100.0) << "analysis must end at 100%";
            }
            in_run = false;
            lines.push_back(line_of(m));
            continue;
        }
        EXPECT_TRUE(m.progress.has_value());
        const double p = m.progress.value_or(-1);
        EXPECT_EQ(*m.status, "分析进度：" + format_fixed(p, 1) + "%");
        EXPECT_EQ(m.start_state, ButtonState::Disabled);
        EXPECT_EQ(m.stop_state, ButtonState::Normal);
        if (!in_run) {
            lines.push_back("<analysis>");
            in_run = true;
            last = -1.0;
        }
        EXPECT_GE(p, last);
        EXPECT_GE(p, 0.0);
        EXPECT_LE(p, 100.0);
        last = p;
    }
    return lines;
}

inline SettingsSource fixed(SettingsSnapshot s) {
    return [s] { return s; };
}

}  // namespace sonorive::test
