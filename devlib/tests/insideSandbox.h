// Helpers of the devlib scenario tests: a test binary runs its own DISABLED_Inside* cases in a
// sandbox, where they may use fixed paths, then reads what the listeners and stand-ins recorded.
#pragma once

#include "tvSwitch/sandbox/Sandbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <jansson.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace devlibtest {

inline std::string selfPath()
{
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Runs the named inside tests of this binary in a fresh sandbox of the given profile.
inline void runInside(int hardwareType, const std::string& filter,
                      std::vector<tvswitch::sandbox::Service> services = {})
{
    tvswitch::sandbox::Options o;
    o.name = "devlib";
    o.hardwareType = hardwareType;
    o.env = {{"TV_DEVLIB_INSIDE", "1"}};
    o.services = std::move(services);
    tvswitch::sandbox::Sandbox sb(o);
    tvswitch::sandbox::Result r =
        sb.run({selfPath(), "--gtest_also_run_disabled_tests", "--gtest_filter=" + filter});
    EXPECT_EQ(r.exitCode, 0) << "type " << hardwareType << " " << filter << "\n" << r.out << r.err;
    // A filter that matches nothing, or a skipped case, must not pass unseen.
    EXPECT_EQ(r.out.find("Running 0 tests"), std::string::npos) << filter;
    EXPECT_EQ(r.out.find("[  SKIPPED ]"), std::string::npos) << filter << "\n" << r.out;
}

inline int hardwareType()
{
    const char* t = std::getenv("TV_HARDWARE_TYPE");
    return t ? std::atoi(t) : -1;
}

inline std::string sourceDir()
{
    const char* s = std::getenv("TV_SOURCE_DIR");
    return s ? s : "";
}

inline void writeFile(const std::string& path, const std::string& text, mode_t mode = 0644)
{
    ::unlink(path.c_str());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::fchmod(fd, mode);
    ::close(fd);
}

inline size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Standard output and error of f.
struct Capture {
    std::string out, err;
    template <typename F>
    explicit Capture(F&& f)
    {
        std::fflush(stdout);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        f();
        std::fflush(stdout);
        std::fflush(stderr);
        out = testing::internal::GetCapturedStdout();
        err = testing::internal::GetCapturedStderr();
    }
};

// One record file of the sandbox's listeners or stand-ins ("journal", "systemd", "update"),
// read from inside. Owns the parsed lines.
class Records {
public:
    explicit Records(const std::string& kind) : path_("/run/tvSandbox/records/" + kind + ".jsonl") { reload(); }
    ~Records() { clear(); }
    Records(const Records&) = delete;
    Records& operator=(const Records&) = delete;

    void reload()
    {
        clear();
        std::ifstream in(path_);
        std::string line;
        while (std::getline(in, line))
            if (json_t* j = json_loads(line.c_str(), 0, nullptr))
                lines_.push_back(j);
    }
    // Waits (up to 3 s) until pred holds on the reloaded records.
    bool waitFor(const std::function<bool(const Records&)>& pred)
    {
        for (int i = 0; i < 150; ++i) {
            reload();
            if (pred(*this))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    size_t size() const { return lines_.size(); }
    json_t* operator[](size_t i) const { return lines_[i]; }
    json_t* last() const { return lines_.empty() ? nullptr : lines_.back(); }
    // Records whose string member key equals value.
    std::vector<json_t*> where(const char* key, const std::string& value) const
    {
        std::vector<json_t*> out;
        for (json_t* j : lines_)
            if (const char* v = json_string_value(json_object_get(j, key)); v && value == v)
                out.push_back(j);
        return out;
    }

private:
    void clear()
    {
        for (json_t* j : lines_)
            json_decref(j);
        lines_.clear();
    }
    std::string path_;
    std::vector<json_t*> lines_;
};

// Journal entries so far whose MESSAGE contains what, waiting up to 3 s for at least atLeast.
inline size_t journalCount(const std::string& what, size_t atLeast = 1)
{
    Records journal("journal");
    size_t n = 0;
    journal.waitFor([&](const Records& r) {
        n = 0;
        for (size_t i = 0; i < r.size(); ++i) {
            const char* m = json_string_value(json_object_get(r[i], "MESSAGE"));
            n += m && std::string(m).find(what) != std::string::npos;
        }
        return n >= atLeast;
    });
    return n;
}

inline std::string text(json_t* record, const char* key)
{
    const char* v = json_string_value(json_object_get(record, key));
    return v ? v : "";
}

} // namespace devlibtest

#define INSIDE_ONLY()                     \
    if (!std::getenv("TV_DEVLIB_INSIDE")) \
    GTEST_SKIP() << "runs inside a sandbox only"
