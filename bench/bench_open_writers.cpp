// What the open-writer check costs on a busy machine: N other processes,
// each holding ten files open. WhileServerSaves: one of them writes the
// world save, as the game server does during a background save.
// NobodyWrites: a file they all only read. Both walk every process's
// descriptors and mappings in /proc: the kernel's lease would answer the
// second at once, but a writer opening the file in that instant fails, so
// it is asked only where /proc hides processes. Argument: N. Counters: the
// processes and descriptors /proc showed, and what the check found.
#include "open_writers.h"

#include <benchmark/benchmark.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace nimbrel;
namespace fs = std::filesystem;

namespace {

constexpr int kFilesEach = 10;

class Crowd {
public:
    explicit Crowd(int n)
        : size_(n)
    {
        dir_ = fs::temp_directory_path() / ("nimbrel-bench-writers-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        world_ = (dir_ / "sphereworld.scp").string();
        std::ofstream(world_) << "[EOF]\n";
        std::vector<std::string> files;
        for (int f = 0; f < kFilesEach; ++f) {
            files.push_back((dir_ / ("file" + std::to_string(f))).string());
            std::ofstream(files.back()) << f;
        }
        quiet_ = files[1];
        int gate[2], ready[2];
        if (pipe(gate) != 0 || pipe(ready) != 0)
            throw std::runtime_error("pipe");
        for (int i = 0; i < n; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                close(gate[1]);
                close(ready[0]);
                for (int f = 0; f < kFilesEach; ++f) {
                    const bool server = i == 0 && f == 0;
                    open(server ? world_.c_str() : files[f].c_str(), server || f % 3 == 0 ? O_WRONLY : O_RDONLY);
                }
                char c = 1;
                if (write(ready[1], &c, 1) == 1)
                    while (read(gate[0], &c, 1) > 0) { }
                _exit(0);
            }
            if (pid > 0)
                pids_.push_back(pid);
        }
        close(gate[0]);
        close(ready[1]);
        gate_ = gate[1];
        char c;
        for (size_t i = 0; i < pids_.size(); ++i)
            if (read(ready[0], &c, 1) != 1)
                break;
        close(ready[0]);
    }
    ~Crowd()
    {
        close(gate_);
        for (const pid_t pid : pids_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    int size() const { return size_; }
    const std::string& world() const { return world_; }
    const std::string& quiet() const { return quiet_; }

private:
    int size_;
    fs::path dir_;
    std::string world_, quiet_;
    std::vector<pid_t> pids_;
    int gate_ = -1;
};

std::unique_ptr<Crowd> crowd;

// Processes /proc lists and the descriptors of those it lets us read.
void CountProcesses(double& processes, double& descriptors)
{
    processes = descriptors = 0;
    std::error_code ec;
    for (const auto& p : fs::directory_iterator("/proc", ec)) {
        const auto name = p.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        ++processes;
        std::error_code fdEc;
        for (auto it = fs::directory_iterator(p.path() / "fd", fdEc); !fdEc && it != fs::directory_iterator();
             it.increment(fdEc))
            ++descriptors;
    }
}

void TimeCheck(benchmark::State& state, const std::string& (Crowd::*file)() const)
{
    const int n = static_cast<int>(state.range(0));
    if (!crowd || crowd->size() != n) {
        crowd.reset();
        crowd = std::make_unique<Crowd>(n);
    }
    const std::string path = (*crowd.*file)();
    WriterCheck check;
    for (auto _ : state) {
        check = FindOpenWriters(path);
        benchmark::DoNotOptimize(check);
    }
    double processes = 0, descriptors = 0;
    CountProcesses(processes, descriptors);
    state.counters["processes"] = processes;
    state.counters["fds"] = descriptors;
    state.counters["writers"] = static_cast<double>(check.writers.size());
    state.counters["uninspected"] = check.uninspected;
}
void BM_WhileServerSaves(benchmark::State& state) { TimeCheck(state, &Crowd::world); }
void BM_NobodyWrites(benchmark::State& state) { TimeCheck(state, &Crowd::quiet); }
BENCHMARK(BM_WhileServerSaves)->Arg(1)->Arg(300)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NobodyWrites)->Arg(300)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
