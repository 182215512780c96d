// Temporary path root for unit tests of code that uses the server's fixed paths.
#include "TestFolder.h"

#include "EventLog.h"
#include "JobSlot.h"
#include "ServerPaths.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

// Redirects the server's fixed paths into a fresh temporary folder and undoes that at the end. The
// path helpers join root and absolute path as plain text, so "/data/x" lands below the root. The
// destructor's order matters: workers must be idle before the runner they use goes, and the folder
// is removed last.
TestFolder::TestFolder() : runner_(std::make_unique<tvswitch::fakes::RecordingCommandRunner>())
{
    // mkdtemp fills in the six X characters in place, so the pattern needs a writable buffer.
    std::string pattern = (std::filesystem::temp_directory_path() / "zulcore.XXXXXX").string();
    if (char* made = ::mkdtemp(pattern.data()))
        root_ = made;
    setServerPathRoot(root_);
    setSyslogOutput([](unsigned, const std::string&) {});
}

TestFolder::~TestFolder()
{
    JobSlot::waitAllIdle();
    runner_.reset();
    setServerPathRoot({});
    setSyslogOutput({});
    // With an error code a failed removal does not throw, which would end the program from a
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

void TestFolder::makeFolder(const std::string& absolute) const
{
    std::filesystem::create_directories(path(absolute));
}

void TestFolder::writeFile(const std::string& absolute, const std::string& content) const
{
    std::filesystem::create_directories(std::filesystem::path(path(absolute)).parent_path());
    std::ofstream(path(absolute), std::ios::binary) << content;
}

std::string TestFolder::readFile(const std::string& absolute) const
{
    std::ifstream in(path(absolute), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

bool TestFolder::exists(const std::string& absolute) const
{
    return std::filesystem::exists(path(absolute));
}

std::vector<std::vector<std::string>> TestFolder::commandLines() const
{
    std::vector<std::vector<std::string>> lines;
    for (const auto& call : runner_->calls())
        lines.push_back(call.front());
    return lines;
}
