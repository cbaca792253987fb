#pragma once
// nimbrel-cli run in-process on string streams.
#include "cli.h"

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace nimbrel::testing {

struct CliRun {
    int status;
    std::string out;
    std::string err;
};

// args without the program name; iconHandOver as nimbrel-cli sets it.
inline CliRun RunCliArgs(std::vector<std::string> args,
                         std::function<void(const std::string&)> iconHandOver = nullptr)
{
    args.insert(args.begin(), "nimbrel-cli");
    std::vector<const char*> argv;
    for (const auto& a : args)
        argv.push_back(a.c_str());
    std::ostringstream out, err;
    const int status = RunCli(int(argv.size()), argv.data(), {out, err, false, 60, std::move(iconHandOver)});
    return {status, out.str(), err.str()};
}

} // namespace nimbrel::testing
