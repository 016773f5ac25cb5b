// SPDX-License-Identifier: MIT
#include "report.h"

#include <tools/common/text.h>

#include <nlohmann/json.hpp>

#include <cstdio>

namespace check {

void print_heading(const Options &options)
{
    // The path and the keys come from outside: each escaped on its own, so
    // that no byte of theirs can forge a line.
    std::string settings;
    for (const auto &kv : options.settings.values())
        settings += (settings.empty() ? "" : " ") + cli::printable(kv.first) + "=" + std::to_string(kv.second);
    std::printf("checking %s (seed %u%s%s)\n", cli::printable(options.plugin).c_str(), options.seed,
                settings.empty() ? "" : ", ", settings.c_str());
}

void print_line(const Verdict &v)
{
    std::string line = v.verdict;
    line.resize(6, ' ');
    std::string name = v.name;
    name.resize(14, ' ');
    // The detail and the case may hold the plug-in's names and the path.
    const std::string detail = v.same_as.empty() ? cli::printable(v.detail) : "the same fault as " + v.same_as;
    std::printf("%s%s%s%s\n", line.c_str(), name.c_str(), detail.c_str(),
                v.case_text.empty() ? "" : (" [" + cli::printable(v.case_text) + "]").c_str());
    std::fflush(stdout);
}

void print_totals(unsigned passed, unsigned failed, unsigned skipped)
{
    std::printf("%u passed, %u failed", passed, failed);
    if (skipped)
        std::printf(", %u skipped", skipped);
    std::printf("\n");
}

void print_json(const Options &options, const std::vector<Verdict> &verdicts, unsigned passed,
                unsigned failed, unsigned skipped)
{
    nlohmann::ordered_json settings = nlohmann::ordered_json::object();
    for (const auto &kv : options.settings.values())
        settings[kv.first] = kv.second;
    nlohmann::ordered_json checks = nlohmann::ordered_json::array();
    for (const Verdict &v : verdicts)
        checks.push_back({{"name", v.name},
                          {"verdict", v.verdict},
                          {"detail", v.detail},
                          {"case", v.case_text},
                          {"step", v.step},
                          {"same_as", v.same_as}});
    const nlohmann::ordered_json report = {
        {"plugin", options.plugin}, {"seed", options.seed}, {"settings", settings},
        {"checks", checks},         {"passed", passed},     {"failed", failed},
        {"skipped", skipped},
    };
    // Text that is not UTF-8 (a plug-in's name, a path) is replaced, not
    // refused: the report is written whatever the plug-in holds.
    std::fputs((report.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n").c_str(),
               stdout);
}

} // namespace check
