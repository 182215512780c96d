// Configuration files: one JSON file per stored object in the working, SD-card, restore-test
// or factory folder. Loads fall back to the factory copy; stores replace a file by rename and
// are mirrored onto the SD card when the device keeps a copy there. Main thread or a
// maintenance worker while the request engine refuses other requests.
#pragma once

#include "Json.h"

#include <jansson.h>

#include <functional>
#include <string>

struct ApplicationState;

inline constexpr int kFolderConfig = 0;       // "/data/etc/zulServer/config/"
inline constexpr int kFolderSdCard = 1;       // "/sdcard/config/"
inline constexpr int kFolderRestoreTest = 2;  // "/data/etc/zulServer/restoreTest/config/"
inline constexpr int kFolderFactory = 3;      // "/data/etc/zulServer/factorySettings/" (store only)

// The folder's path with its trailing slash, empty for an unknown number.
std::string configFolderPath(int folder);
// folder + row name + ".json".
std::string configFilePath(int folder, int row);

// Loads the row's file from folder 0, 1 or 2; a missing file is first copied from the factory
// folder (event 2010 "Setting to factory-default!"). Result: a new document or nullptr.
json_t* loadConfigurationFromJsonFile(int folder, int row);
// Loads the row's file from folder 0 and decodes it with the row's decode; document keeps it
// only when both worked (the get operation of an object that is not loaded). Result: 0 or -1.
int loadObjectDocument(ApplicationState& state, int row, JsonDocument& document);
// Stores the value (indent 5, insertion order) into folder 0..3 through a temporary file that
// gets the row's owner, group and mode (StoredFileAccess), fsync and rename; mirrors folder-0 stores onto the SD card. Result: 0, or -1 (event 2012/2189).
int saveConfigurationToJsonFile(ApplicationState& state, const json_t* value, int row, int folder);
// Copies one file whole, replacing the destination by rename (mode 0660). Result: 0 or -1.
int osCopyFile(const std::string& source, const std::string& destination);
// Load from the source folder, store into the destination. Result: 0 or -1.
int copyConfigurationFile(ApplicationState& state, int source, int destination, int row);
// Every stored row, going on past failures. Destinations 0..2. Result: 0, or -1 if any failed.
int copyConfiguration(ApplicationState& state, int source, int destination);
// Loads the row's file and decodes it into the scratch record, which is marked as one (its
// decodes then neither store nor apply). Result: 0 or -1.
int testConfigurationFile(ApplicationState* scratch, int folder, int row);
// Tests every stored row on a copy of the state, so nothing in force changes. Result: 0 or -1.
int testConfiguration(const ApplicationState& state, int folder);

// Rows that are stored as files: the persistent rows 1..46, sfpPortConfig only with SFP cages.
bool isStoredRow(const ApplicationState& state, int row);

// Mounting the SD card for the mirror (result 0 when mounted); the SD-card area installs its own.
void setSdCardMounter(std::function<int()> mounter);
