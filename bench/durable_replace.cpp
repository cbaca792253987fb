// The floor for any safe update of a file: its bytes copied to a temporary
// file beside the target in 1 MiB reads and writes, fsync, rename over the
// target, fsync of the folder. bench/scripts/apply_vs_floor.sh times apply
// against this.
//
//   durable_replace SOURCE TARGET
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

int Fail(const char* what)
{
    std::fprintf(stderr, "durable_replace: %s: %s\n", what, std::strerror(errno));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: durable_replace SOURCE TARGET\n");
        return 2;
    }
    const std::string target = argv[2];
    const auto slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const std::string temp = target + ".replace.tmp";
    const int in = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return Fail("open source");
    posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
    const int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0)
        return Fail("create temporary file");
    std::vector<char> buf(1 << 20);
    for (;;) {
        const ssize_t n = read(in, buf.data(), buf.size());
        if (n < 0)
            return Fail("read");
        if (n == 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const ssize_t w = write(out, buf.data() + at, static_cast<size_t>(n - at));
            if (w < 0)
                return Fail("write");
            at += w;
        }
    }
    if (fsync(out) != 0)
        return Fail("fsync");
    close(out);
    close(in);
    if (rename(temp.c_str(), target.c_str()) != 0)
        return Fail("rename");
    const int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0 || fsync(d) != 0)
        return Fail("fsync folder");
    close(d);
    return 0;
}
