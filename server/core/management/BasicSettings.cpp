// The basicSettings object. Its texts go to the PROFINET daemon through the management
// segment; a decode that does not fit leaves every field as it was.
#include "BasicSettings.h"

#include "ApplicationState.h"
#include "ConfigFiles.h"
#include "EventLog.h"
#include "ManagementShm.h"

namespace {

// Holds the three system texts in state.basic and passes them on through the management segment.
// The stored document doubles as the sign that the settings are loaded: getBasicSettings reads the
// file only while it is empty. Startup and set write the segment after the decode, whereas a load
// caused by get does not. The encode works from the decoded fields, not from the document, and
// adds the PROFINET flag.
constexpr size_t kTextKept = 255;

std::string kept(const char* text)
{
    // The limit counts bytes, and a longer text is cut without an error.
    return std::string(text).substr(0, kTextKept);
}

int loadBasicSettings(ApplicationState& state, int row)
{
    state.basic.document.reset(loadConfigurationFromJsonFile(kFolderConfig, row));
    if (!state.basic.document)
        return -1;
    if (decodeBasicSettings(state, state.basic.document.get()) != 0) {
        // Dropping the document lets the next get try the file again.
        state.basic.document.reset();
        return -1;
    }
    return 0;
}

} // namespace

int startupBasicSettings(ApplicationState& state, int row)
{
    state.basic.document.reset(loadConfigurationFromJsonFile(kFolderConfig, row));
    if (!state.basic.document)
        return -1;
    int decoded = decodeBasicSettings(state, state.basic.document.get());
    // The segment is written before the result is checked, so it holds the current fields even
    // when the decode failed.
    writeManagementShm(state);
    if (decoded != 0)
        return -1;
    writeManagementShm(state);
    return 0;
}

int setBasicSettings(json_t* value, ApplicationState& state, int)
{
    if (decodeBasicSettings(state, value) != 0)
        return -1;
    writeManagementShm(state);
    return 0;
}

int getBasicSettings(ApplicationState& state, int row)
{
    return state.basic.document ? 0 : loadBasicSettings(state, row);
}

int decodeBasicSettings(ApplicationState& state, json_t* value)
{
    const char* name = nullptr;
    const char* location = nullptr;
    const char* contactPerson = nullptr;
    // The pointers belong to value, so the texts are copied before the caller can release it.
    // Further keys, such as the useProfinet that the encode adds, do not disturb this unpack.
    if (json_unpack(value, "{s:s, s:s, s:s}", "name", &name, "location", &location, "contactPerson", &contactPerson)
        == 0) {
        state.basic.name = kept(name);
        state.basic.location = kept(location);
        state.basic.contactPerson = kept(contactPerson);
        return 0;
    }
    // A body with only a name changes the name and leaves location and contact person alone. A
    // body whose location is not a text ends up here too.
    if (json_unpack(value, "{s:s}", "name", &name) == 0) {
        state.basic.name = kept(name);
        return 0;
    }
    writeEventLog(3, kLogPrivate, 11031, "Error unpacking JSON!", "decodeBasicSettings()");
    return -1;
}

json_t* encodeBasicSettings(ApplicationState& state, int)
{
    json_t* value = json_pack("{s:s, s:s, s:s, s:b}", "name", state.basic.name.c_str(), "location",
                              state.basic.location.c_str(), "contactPerson", state.basic.contactPerson.c_str(),
                              "useProfinet", state.profinet.profinetEnabled != 0);
    if (!value)
        writeEventLog(3, kLogPrivate, 11029, "Error packing data to JSON!", "encodeBasicSettings()");
    return value;
}

int freeBasicSettings(ApplicationState& state)
{
    // The decoded fields stay; only the document goes, so the next get reads the file again.
    state.basic.document.reset();
    return 0;
}
