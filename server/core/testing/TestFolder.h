// Unit-test helper: a private temporary folder that becomes the root of the server's fixed
// paths for the test's lifetime, removed afterwards. System-log entries are dropped meanwhile.
#pragma once

#include <string>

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

private:
    std::string root_;
};
