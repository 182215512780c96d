// Command line and main loop. A request given on the command line is answered on the console
// when no server runs, and forwarded over the JSON socket when one does, so the daemons'
// log entries reach the running server.
#include "ServerMain.h"

#include "ApplicationState.h"
#include "ConfigTable.h"
#include "EventLog.h"
#include "Identity.h"
#include "JsonSocket.h"
#include "Progress.h"
#include "RequestEngine.h"
#include "ServerPaths.h"
#include "Startup.h"
#include "tvSwitch/seams/Clock.h"
#include "tvSwitch/switchDriver.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Decides from the command line whether this process becomes the server, answers a single request
// or only prints text. runServer() deals with help and version first, then reads the identity
// records and uses the pid file to find out whether a server is already running. If one is, a
// one-shot request goes to it through forwardRequest(); if not, handleJsonObject() answers it in
// this process. The server forms go on to write their pid, initialise the application layer and
// enter the main loop, or run the trailer diagnostic in its place.
constexpr const char* kVersion = "1.0.0-14.01.2020";
constexpr const char* kBuild = "7963254";
constexpr const char* kPidFile = "/var/run/zul_application_layer_server.pid";
constexpr const char* kSocket = "/tmp/jsonSocket";

// Compares only as many characters as prefix has, so "--s" accepts "--service" and anything else
// that begins that way.
bool startsWith(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

void printOptions()
{
    printConsole(7, "\nzul_application_layer %s--%s\n\n", kVersion, kBuild);
    printConsole(7, "zul_application_layer Kommandozeilenoptionen:\n");
    printConsole(7, "--service           JSON-Empfang über Socket, Debug-Ausgabe ins Journal\n");
    printConsole(7, "--daemon            Dämon mit JSON-Empfang über Socket, Debug-Ausgabe über Konsole\n");
    printConsole(7, "--debug             Start im Vordergrund mit Debugausgaben\n");
    printConsole(7, "--help              Kommandozeilenoptionen für JSON-Übergabe über Kommandozeile\n");
    printConsole(7, "--enable_trailer    Ingress-Trailer für CPU-Port aktivieren\n\n");
    printConsole(7, "--version\t\t\tVersionsnummer anzeigen");
}

void printHelp()
{
    ServerData identity;
    readIdentityRecords(identity);
    std::printf("\nzul_application_layer %d.%d.%d.%d--%s\n\n", identity.softwareVersionNumbers[0],
                identity.softwareVersionNumbers[1], identity.softwareVersionNumbers[2],
                identity.softwareVersionNumbers[3], kBuild);
    printConsole(7, "\nUsage: zul_application_layer function 'JSON'\n\n");
    printConsole(7, "Available functions to set- and get data:\n\n");
    for (const ConfigObject& object : configObjects()) {
        std::string name = object.name;
        // toupper() is undefined for negative values other than EOF, which a plain char may hold;
        // hence the cast to unsigned char.
        name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
        if (object.get)
            printConsole(7, " get%s\n", name.c_str());
        if (object.set)
            printConsole(7, " set%s\n", name.c_str());
    }
    printConsole(7, "\nAvailable instructions:\n\n");
    // A command row without a handler is left out of the list, just as an object lists only the
    // get or set it has.
    for (const Command& command : commands())
        if (command.handler)
            printConsole(7, " %s\n", command.name);
    printConsole(7, "\nDisplay the expected JSON-Objects with set- or getfunction and '{}'\n\n");
}

// Opens the pid file of a new instance (exclusive, 0600). Result: the descriptor or -1.
int createPidFile(const std::string& path)
{
    // The caller has already found no running server, so a file still here is a leftover and can
    // go.
    if (::access(path.c_str(), F_OK) == 0) {
        printConsole(7, "\nDeleting old PID-File...\n");
        ::unlink(path.c_str());
    }
    // O_EXCL makes the call fail if another instance creates the file after the removal above, so
    // two starting servers cannot both get a descriptor.
    int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
        printConsole(1, "\nError creating PID-File!\n");
        printConsole(1, "Please check write permissions for %s!\n", path.c_str());
    }
    return fd;
}

// The result is the exit status of the program: 0 once a reply was printed, 1 when none came. The
// error goes to stderr, so stdout carries nothing but a reply.
int answerOnRunningServer(const char* name, const std::optional<std::string>& jsonText)
{
    std::string reply;
    if (forwardRequest(serverPath(kSocket), name, jsonText, reply) != 0) {
        std::fprintf(stderr, "zul_application_layer: no reply from the running server on %s\n", kSocket);
        return 1;
    }
    std::fwrite(reply.data(), 1, reply.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return 0;
}

} // namespace

long runningServerPid(const std::string& pidFile)
{
    std::FILE* file = std::fopen(pidFile.c_str(), "re");
    if (file == nullptr)
        return 0;
    long pid = 0;
    int read = std::fscanf(file, "%ld", &pid);
    std::fclose(file);
    // An empty or unreadable file yields no number. Zero and negative values must not reach
    // kill(), which takes them as process groups, and the own pid can stand in an old file when
    // the system has reused it.
    if (read != 1 || pid <= 0 || pid == static_cast<long>(::getpid()))
        return 0;
    // Signal 0 is not delivered; kill() only checks that the process exists and may be signalled.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 ? pid : 0;
}

int forwardRequest(const std::string& socketPath, std::string_view name, const std::optional<std::string>& jsonText,
                   std::string& reply, int connectWaitMs, int replyWaitMs)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must fit together with its NUL, so a length equal to the size of sun_path is
    // already too long.
    if (socketPath.size() >= sizeof address.sun_path)
        return -1;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    int fd = -1;
    auto connectDeadline = tvswitch::monotonicMs() + connectWaitMs;
    // Each attempt uses a new socket, since one whose connect() failed cannot be relied on for
    // another try. The deadline is checked after the attempt, so even a wait of 0 tries once; 5000
    // ms allows about 50 tries at 100 ms apart.
    for (;;) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            break;
        ::close(fd);
        fd = -1;
        if (tvswitch::monotonicMs() >= connectDeadline)
            return -1;
        tvswitch::clockSource().sleepFor(std::chrono::milliseconds(100));
    }
    // On the wire a request is the name, then one space and the JSON text if there is one. The end
    // is marked by closing the sending side below, not by a terminator.
    std::string request(name);
    if (jsonText) {
        request += ' ';
        request += *jsonText;
    }
    size_t sent = 0;
    while (sent < request.size()) {
        // send() may take only part of the text, so the loop goes on from sent. MSG_NOSIGNAL turns
        // a closed connection into an error instead of a SIGPIPE that would end the program.
        ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    reply.clear();
    // The reply time starts here, after connecting and sending, so the defaults can add up to
    // about 35 seconds. A reply that ends without its NUL counts as a failure.
    bool complete = readUntilNul(fd, tvswitch::monotonicMs() + replyWaitMs, reply.max_size(), reply);
    ::close(fd);
    return complete ? 0 : -1;
}

int runServer(int argc, char** argv)
{
    // SCHED_OTHER accepts only priority 0, which the empty braces provide.
    sched_param priority{};
    ::sched_setscheduler(0, SCHED_OTHER, &priority);
    if (argc == 2 && startsWith(argv[1], "--help")) {
        printHelp();
        return 0;
    }
    if (argc == 2 && startsWith(argv[1], "--version")) {
        std::printf("zul_application_layer_server Version: %s\n", kVersion);
        return 0;
    }
    ApplicationState state;
    if (readIdentityRecords(state.server) != 0) {
        printConsole(1, "Error reading data from tvSwitchLibrary\n");
        return 1;
    }
    // Any other single argument is taken as a request name, even one starting with "--". "--d"
    // alone fits neither "--da" nor "--de" and so is a request too.
    bool serverForm = argc == 2
                      && (startsWith(argv[1], "--da") || startsWith(argv[1], "--s") || startsWith(argv[1], "--e")
                          || startsWith(argv[1], "--de"));
    // Two arguments always form a request with its JSON text. With none, or more than two, neither
    // flag is set and the options are printed.
    bool oneShot = (argc == 2 && !serverForm) || argc == 3;
    std::optional<std::string> jsonText;
    if (argc == 3)
        jsonText = argv[2];

    std::string pidFile = serverPath(kPidFile);
    // Must come before createPidFile(), which deletes an existing file and would otherwise remove
    // that of a running server.
    if (runningServerPid(pidFile) != 0) {
        if (oneShot)
            return answerOnRunningServer(argv[1], jsonText);
        printConsole(7, "\nProgram is already running. Only one instance allowed.\n");
        return 1;
    }
    int pidFd = createPidFile(pidFile);
    if (pidFd < 0)
        return 1;
    // The file stays empty here; a later runningServerPid() reads no number from it and reports no
    // server.
    if (!serverForm) {
        ::close(pidFd);
        if (oneShot) {
            resetReplyHeader();
            handleJsonObject(state, argv[1], jsonText, kReplyConsole);
        } else {
            printOptions();
        }
        return 0;
    }
    // daemon() forks, so this has to happen before the pid is written: the file must name the
    // child that goes on. The arguments 1, 1 keep the working directory and the standard streams.
    if (startsWith(argv[1], "--da") && ::daemon(1, 1) != 0) {
        ::close(pidFd);
        return errorStopSequence(state, pidFile);
    }
    printConsole(7, "\n");
    if (startsWith(argv[1], "--s"))
        setConsoleToJournal(true);
    std::string pidText = std::to_string(static_cast<long>(::getpid())) + "\n";
    ssize_t written = ::write(pidFd, pidText.data(), pidText.size());
    ::close(pidFd);
    if (written != static_cast<ssize_t>(pidText.size())) {
        printConsole(1, "Writing to PID file '%s' failed!", pidFile.c_str());
        return 1;
    }
    if (initZulApplicationLayer(state) != 0)
        return errorStopSequence(state, pidFile);
    // The diagnostic needs the initialised layer but replaces the main loop, so it stops the
    // driver and removes the pid file itself.
    if (startsWith(argv[1], "--e")) {
        int status = runIngressTrailerDiagnostic();
        // A pid file left behind could name an unrelated process later.
        qdStop();
        ::unlink(pidFile.c_str());
        return status;
    }
    return runZulApplicationLayer(state, pidFile);
}
