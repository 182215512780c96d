// The passwordConfig object: the web front end's login passwords, kept only as "$2y$" hashes.
// A plain password from a request or a file is hashed in process and the file rewritten at
// once (root, the web group, 0660). Main thread only.
#pragma once

#include <jansson.h>

struct ApplicationState;

// Moves an older "users.json" over the file, loads the file (no factory copy) and decodes it.
// Result: 0, or -1 (event 13010 when the file cannot be read).
int startupPasswordConfig(ApplicationState& state, int row);
// Decodes the request like the file. Result: the decode's.
int setPasswordConfig(json_t* value, ApplicationState& state, int row);
// Loads the file when no document is loaded. Result: 0 or -1.
int getPasswordConfig(ApplicationState& state, int row);
// {"users": [...]} with at most two entries {"userName", "password"}; a name beginning with
// "admin" sets the admin's password. A plain password is hashed and stored at once, except in a
// scratch record. A refused value changes nothing. Result: 0, or -1 (events 13031, 13036, 13110).
int decodePasswordConfig(ApplicationState& state, json_t* value);
// Hashes what is still plain (not in a scratch record) and gives the form; none while a
// password is plain, so a plain text never reaches a reply or a file. Stores the form when it
// hashed something.
json_t* encodePasswordConfig(ApplicationState& state, int form);
int freePasswordConfig(ApplicationState& state);
