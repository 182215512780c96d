// The accessConfig object: ping answers, the web server's port file (a link) and its HTTPS
// certificate, with the restart of the web server over the system bus and the watch that falls
// back to the built-in certificate when it does not come up again. Main thread only.
#pragma once

#include <jansson.h>

#include <functional>
#include <string>

struct ApplicationState;

// The web server's unit over the system bus; tests record these.
struct WebServerActions {
    // sdbusSetCommand of "lighttpd.service": 1 stop, 2 restart, 3 reset failed. Result: 0 or -1.
    std::function<int(int command)> setUnit;
    // sdbusGetServiceStatus of the unit: 0 failed .. 4 inactive, -1 unreadable. Any thread.
    std::function<int()> unitState;
};
WebServerActions& webServerActions();
// Restores the defaults; stops a running watch first.
void resetWebServerActions();

int startupAccessConfig(ApplicationState& state, int row);
int setAccessConfig(json_t* value, ApplicationState& state, int row);
int getAccessConfig(ApplicationState& state, int row);
// The current form (strict), or one of two older forms that are completed and stored at once.
// A refused value leaves every field as it was. Result: 0, or -1 (event 12031, or a key in the
// reply header).
int decodeAccessConfig(ApplicationState& state, json_t* value);
json_t* encodeAccessConfig(ApplicationState& state, int form);
// Releases the document, stops the web server and its watch.
int freeAccessConfig(ApplicationState& state);

// The main loop's part of the watch: when it saw the web server fail, back to the built-in
// certificate (setCertFile). Call once per pass on the main thread.
void serveWebServerFallback(ApplicationState& state);

// Waits until a running watch of the web server has ended by itself (tests).
void waitForWebServerWatch();

// Rewrites line `line` (from 0) of file to the certificate line with `indent` blanks in front;
// a shorter text is padded with blanks to the old line's length. Replaced by rename.
// Result: 0, or -1 when the file cannot be read or written or has no such line.
int changePaths(const std::string& file, const std::string& certificate, int line, int indent);
// 0 when both files hold the same bytes, else -1.
int checkFilesAreIdentical(const std::string& a, const std::string& b);
// Back to the built-in certificate: the object is stored, the unit reset and restarted, and
// "KEY_RESET_LIGHTTPD" goes to the next reply.
void setCertFile(ApplicationState& state);
// Removes every file whose name holds ".pem" from "/data/etc/lighttpd/".
void searchAndDeletePemFile();
