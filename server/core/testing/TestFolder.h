// Unit-test helper: a private temporary folder that becomes the root of the server's fixed
// paths for the test's lifetime, removed afterwards. Meanwhile system-log entries are dropped
// and no outside program runs: a recording runner answers every command (status 0 unless the
// test scripts it), and the end waits for the workers that use it.
#pragma once

#include "tvSwitch/fakes/RecordingCommandRunner.h"

#include <memory>
#include <string>
#include <vector>

class TestFolder {
public:
    TestFolder();
    ~TestFolder();
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;
    const std::string& root() const { return root_; }
    // root + absolute path.
    std::string path(const std::string& absolute) const { return root_ + absolute; }
    // Creates the folder below the root (with parents).
    void makeFolder(const std::string& absolute) const;
    void writeFile(const std::string& absolute, const std::string& content) const;
    std::string readFile(const std::string& absolute) const;
    bool exists(const std::string& absolute) const;
    // The commands run meanwhile.
    tvswitch::fakes::RecordingCommandRunner& commands() const { return *runner_; }
    // The same as argument vectors, one per command (the first stage of a pipeline).
    std::vector<std::vector<std::string>> commandLines() const;

private:
    std::string root_;
    std::unique_ptr<tvswitch::fakes::RecordingCommandRunner> runner_;
};
