// Event triggers and receivers: ids and renumbering, the decode forms, validation keys,
// association lists in step on both sides, the PROFINET-owned entries and the two files.
#include "BridgeFixture.h"

#include "ConfigFiles.h"
#include "EventLists.h"
#include "Json.h"

#include <cstdlib>

namespace {

constexpr const char* kTriggerFile = "/data/etc/zulServer/config/eventTrigger.json";
constexpr const char* kReceiverFile = "/data/etc/zulServer/config/eventReceiver.json";

// Feeds JSON text through the set functions and reads the result back from the state, the
// encoders, the reply header and the private log. The set functions work without a startup call;
// only tests that need the PROFINET receiver or the files run startup first.
class EventLists : public BridgeFixture {
protected:
    void SetUp() override
    {
        BridgeFixture::SetUp();
        // Empty factory lists give startup something to load in the tests that write no config
        // file.
        folder.writeFile("/data/etc/zulServer/factorySettings/eventTrigger.json", "[]");
        folder.writeFile("/data/etc/zulServer/factorySettings/eventReceiver.json", "[]");
        // With this type startup creates the PROFINET alarm receiver; the removal test changes the
        // type to do without it.
        state.server.hardwareType = 1;
    }
    void TearDown() override
    {
        // The lists are freed while the base fixture's records and board are still in place.
        freeEventTrigger(state);
        freeEventReceiver(state);
        BridgeFixture::TearDown();
    }

    static JsonPtr parse(const std::string& text)
    {
        JsonPtr value(json_loads(text.c_str(), 0, nullptr));
        // EXPECT and not ASSERT, because the ASSERT macros can only be used in functions that
        // return void.
        EXPECT_TRUE(value) << text;
        return value;
    }

    // The temporary JsonPtr lives until the end of the full expression, so the borrowed pointer
    // stays valid for the whole call.
    int setTriggers(const std::string& text) { return setEventTrigger(parse(text).get(), state, kEventTriggerRow); }
    int setReceivers(const std::string& text)
    {
        return setEventReceiver(parse(text).get(), state, kEventReceiverRow);
    }

    std::vector<int> triggerIds() const
    {
        std::vector<int> ids;
        for (const EventTrigger& t : state.eventLists.triggers)
            ids.push_back(t.id);
        return ids;
    }

    std::string encoded(json_t* (*encode)(ApplicationState&, int))
    {
        JsonPtr value(encode(state, 1));
        if (!value)
            return "none";
        // json_dumps returns a buffer from malloc, which is why free is the deleter. The compact
        // form has no spaces, so the expected texts can be compared literally.
        std::unique_ptr<char, decltype(&std::free)> text(json_dumps(value.get(), JSON_COMPACT), std::free);
        return text ? text.get() : "none";
    }

    static int headerCode()
    {
        auto header = takeReplyHeader();
        return header ? header->code : 0;
    }
};

// more goes in directly after the type, so it has to start with a comma. trigger(0, 8) gives
// {"id":0,"type":8,"eventReceivers":[]}, which is the smallest accepted element.
std::string trigger(int id, int kind, const std::string& more = "", const std::string& receivers = "[]")
{
    return R"({"id":)" + std::to_string(id) + R"(,"type":)" + std::to_string(kind) + more
           + R"(,"eventReceivers":)" + receivers + "}";
}

// Writes all 15 keys of a receiver. recipient is pasted in as it stands, so special characters
// have to be passed as JSON escapes.
std::string receiver(int id, int kind, const std::string& triggers = "[]", const std::string& recipient = "a@b.c")
{
    return R"({"id":)" + std::to_string(id) + R"(,"type":)" + std::to_string(kind)
           + R"(,"relaisNumber":1,"snmpIpAddress":"10.0.0.2","snmpPassword":"public","emailAccount":"acc",)"
             R"("emailServerIpAddress":"10.0.0.3","emailAuthNeeded":false,"emailPassword":"pw",)"
             R"("emailWithEncryption":false,"emailEncryptionPort":25,"emailEncryptionType":0,)"
             R"("emailSenderAddress":"s@b.c","emailReceiverAddress":")"
           + recipient + R"(","eventTriggers":)" + triggers + "}";
}

TEST_F(EventLists, IdsAppendAndCloseGaps)
{
    ASSERT_EQ(startupEventTrigger(state, kEventTriggerRow), 0);
    ASSERT_EQ(startupEventReceiver(state, kEventReceiverRow), 0);
    // Startup adds the PROFINET receiver to the empty list. It takes id 1, so the first receiver
    // set by this test gets id 2.
    EXPECT_EQ(state.eventLists.pnAlarmReceiverId, 1);
    EXPECT_EQ(encoded(encodeEventTriggerConfig), "[]");
    // Id 0 and an unknown id both append with the next id; a known id overwrites.
    ASSERT_EQ(setTriggers("[" + trigger(0, 8) + "," + trigger(9, 11) + "," + trigger(0, 9) + "]"), 0);
    EXPECT_EQ(triggerIds(), (std::vector<int>{1, 2, 3}));
    // The list may come bare or wrapped in an object. A set merges into the list: trigger 2
    // changes from kind 11 to 4, and triggers 1 and 3 stay.
    ASSERT_EQ(setTriggers("{\"triggers\":[" + trigger(2, 4) + "]}"), 0);
    EXPECT_EQ(state.eventLists.triggers[1].settings.kind, 4);
    // The receiver file was stored by the trigger set (associations may change both sides).
    EXPECT_TRUE(folder.exists(kReceiverFile));

    // Deleting the 2nd of 3 moves the 3rd down on both sides.
    ASSERT_EQ(setReceivers("[" + receiver(0, 1, "[1, {\"id\": 3}]") + "]"), 0);
    ASSERT_EQ(state.eventLists.receivers.size(), 2u);
    // The new receiver named trigger 3 as an object and trigger 1 as a plain number; both forms
    // make the link, and the trigger's side is filled in to match.
    EXPECT_EQ(state.eventLists.triggers[2].receivers, (std::vector<int>{2}));
    deleteEventTrigger(state, 2);
    EXPECT_EQ(triggerIds(), (std::vector<int>{1, 2}));
    // Kind 9 belonged to the former trigger 3. Its id in the receiver's list moves with it, so [1,
    // 3] becomes [1, 2].
    EXPECT_EQ(state.eventLists.triggers[1].settings.kind, 9);
    EXPECT_EQ(state.eventLists.receivers[1].triggers, (std::vector<int>{1, 2}));
}

// A limit error doesn't fail the set: the result stays 0, the code goes into the reply header and
// the trigger is kept with a removal mark. The bounds themselves are allowed, but the lower limit
// has to be below the upper one, so -40 to 75 passes and 20 to 20 gives 21274.
TEST_F(EventLists, ValidationByKind)
{
    struct Case {
        int kind;
        std::string more;
        int code;  // 0: accepted
    } cases[] = {
        {2, R"(,"temperatureLowerLimit":-40,"temperatureUpperLimit":75)", 0},
        {2, R"(,"temperatureLowerLimit":20,"temperatureUpperLimit":20)", 21274},
        {2, R"(,"temperatureLowerLimit":0,"temperatureUpperLimit":76)", 21273},
        {2, R"(,"temperatureLowerLimit":-41,"temperatureUpperLimit":10)", 21273},
        {0, R"(,"portNumber":10,"portEvent":2)", 0},
        {0, R"(,"portNumber":0)", 21206},
        {1, R"(,"portNumber":11,"portEvent":3)", 21206},
        {1, R"(,"portNumber":3,"portEvent":-1)", 21272},
        {15, R"(,"poeLowerLimit":0,"poeUpperLimit":60000)", 0},
        {15, R"(,"poeLowerLimit":0,"poeUpperLimit":60001)", 21275},
        {15, R"(,"poeLowerLimit":-1,"poeUpperLimit":100)", 21275},
        {15, R"(,"poeLowerLimit":100,"poeUpperLimit":100)", 21276},
        {3, R"(,"voltageNumber":7)", 0},
    };
    for (const Case& c : cases) {
        // Each case starts with an empty list and no header, so the trigger is a new one at index
        // 0 and the code can't come from the case before.
        freeEventTrigger(state);
        resetReplyHeader();
        ASSERT_EQ(setTriggers("[" + trigger(0, c.kind, c.more) + "]"), 0) << c.more;
        ASSERT_EQ(state.eventLists.triggers.size(), 1u);
        const EventTrigger& t = state.eventLists.triggers[0];
        EXPECT_EQ(headerCode(), c.code) << c.more;
        EXPECT_EQ(t.removalMark, c.code == 0 ? 0 : 1) << c.more;
        EXPECT_EQ(t.settings.kind, c.kind);
        // A rejected trigger keeps its other fields (zero for a new one) and is not encoded.
        if (c.code != 0) {
            // One sum checks three fields: if the refused upper limit of 76 had been stored, the
            // result would be 76 and not 0.
            EXPECT_EQ(t.settings.portNumber + t.settings.temperatureUpper + int(t.settings.poeUpper), 0) << c.more;
        }
        // Compares two conditions: the encoded list has to be empty exactly when the case expects
        // an error code.
        EXPECT_EQ(encoded(encodeEventTriggerConfig) == "[]", c.code != 0) << c.more;
    }
}

// A wrong type in an optional key costs that key, not the trigger: with "x" as portQFactorLimit,
// wrongNeighbourEvent is still read as 1, and with both wrong, both are 0. A wrong type in id,
// type or the receiver list refuses the element, as does 2147483648, one more than an int holds.
TEST_F(EventLists, TriggerForms)
{
    struct Case {
        std::string element;
        int result;
        int wrongNeighbour;  // the decoded value, -1: nothing stored
        int qFactor;
    } cases[] = {
        // Three keys: every other parameter 0; unknown keys are ignored.
        {R"({"id":0,"type":7,"portNumber":3,"junk":"x"})", 0, 0, 0},
        {trigger(0, 14, R"(,"wrongNeighbourEvent":1,"portQFactorLimit":9)"), 0, 1, 9},
        // A bad type in a key only the full form has: the 10-key form (other keys allowed).
        {trigger(0, 6, R"(,"portNumber":1,"portEvent":0,"temperatureLowerLimit":0,"temperatureUpperLimit":1,)"
                       R"("voltageNumber":0,"mrpEvent":0,"wrongNeighbourEvent":1,"portQFactorLimit":"x")"),
         0, 1, 0},
        // ... and in the 10-key form's own key: the 9-key form.
        {trigger(0, 6, R"(,"portNumber":1,"portEvent":0,"temperatureLowerLimit":0,"temperatureUpperLimit":1,)"
                       R"("voltageNumber":0,"mrpEvent":0,"wrongNeighbourEvent":"y","portQFactorLimit":"x")"),
         0, 0, 0},
        {R"({"id":0,"type":"2"})", -1, -1, 0},
        {R"({"id":0,"type":2147483648})", -1, -1, 0},
        {R"({"id":0,"type":8,"eventReceivers":["x"]})", -1, -1, 0},
        {R"(5)", -1, -1, 0},
    };
    for (const Case& c : cases) {
        freeEventTrigger(state);
        EXPECT_EQ(setTriggers("[" + c.element + "]"), c.result) << c.element;
        // A refused element must leave nothing behind, and the continue keeps the checks below
        // from indexing an empty list.
        if (c.wrongNeighbour < 0) {
            EXPECT_TRUE(state.eventLists.triggers.empty()) << c.element;
            continue;
        }
        ASSERT_EQ(state.eventLists.triggers.size(), 1u) << c.element;
        EXPECT_EQ(state.eventLists.triggers[0].settings.wrongNeighbourEvent, c.wrongNeighbour) << c.element;
        EXPECT_EQ(state.eventLists.triggers[0].settings.portQFactorLimit, c.qFactor) << c.element;
    }
    EXPECT_NE(privateLog().find(",21031,\"Error unpacking JSON!\""), std::string::npos);
}

// The two mail addresses may be missing together but not one alone, and a control character in the
// recipient refuses the element. Startup is not run here, so there is no PROFINET receiver and the
// test's own element gets id 1.
TEST_F(EventLists, ReceiverForms)
{
    std::string without = receiver(0, 1);
    // Cuts from the comma before the key up to the next comma. This works for keys that are
    // followed by another key and whose value has no comma in it.
    auto drop = [](std::string text, const std::string& key) {
        size_t at = text.find(",\"" + key + "\"");
        size_t end = text.find(',', at + 1);
        return text.erase(at, end - at);
    };
    std::string noAddresses = drop(drop(without, "emailSenderAddress"), "emailReceiverAddress");
    struct Case {
        std::string element;
        int result;
    } cases[] = {
        {receiver(0, 2), 0},
        {noAddresses, 0},
        {drop(without, "emailSenderAddress"), -1},
        {receiver(0, 2, "[]", "a@b.c\\r\\nBcc: x@y.z"), -1},
        {receiver(0, 2, "[]", "a@b.c\\u0001"), -1},
        {R"({"id":0,"type":1})", -1},
    };
    for (const Case& c : cases) {
        freeEventReceiver(state);
        EXPECT_EQ(setReceivers("[" + c.element + "]"), c.result) << c.element;
        EXPECT_EQ(state.eventLists.receivers.size(), c.result == 0 ? 1u : 0u) << c.element;
    }
    freeEventReceiver(state);
    ASSERT_EQ(setReceivers("[" + noAddresses + "]"), 0);
    EXPECT_EQ(state.eventLists.receivers[0].emailReceiverAddress, "");
    // Texts are kept to their field lengths; the stored form has the 15 keys in order.
    std::string longRecipient(60, 'r');
    // Id 1 exists by now, so this overwrites it and the list keeps its single entry. Of the 60
    // characters 50 remain.
    ASSERT_EQ(setReceivers("[" + receiver(1, 2, "[]", longRecipient) + "]"), 0);
    EXPECT_EQ(state.eventLists.receivers[0].emailReceiverAddress.size(), 50u);
    std::string form = encoded(encodeEventReceiverConfig);
    // rfind with position 0 tests the start of the text, which pins the order of the first keys.
    EXPECT_EQ(form.rfind(R"({"receivers":[{"id":1,"type":2,"relaisNumber":1,"snmpIpAddress":"10.0.0.2",)", 0), 0u) << form;
    EXPECT_NE(form.find(R"("emailReceiverAddress":")" + std::string(50, 'r') + R"(","eventTriggers":[]})"),
              std::string::npos)
        << form;
}

TEST_F(EventLists, AssociationsStayInStepAndEncodeFullObjects)
{
    ASSERT_EQ(setReceivers("[" + receiver(0, 1) + "," + receiver(0, 2) + "]"), 0);
    // The second 2 in the list is dropped, so trigger 1 ends up with receivers 1 and 2, once each.
    ASSERT_EQ(setTriggers("[" + trigger(0, 8, "", "[1, 2, 2]") + "," + trigger(0, 11, "", "[{\"id\": 2}]") + "]"), 0);
    EXPECT_EQ(state.eventLists.triggers[0].receivers, (std::vector<int>{1, 2}));
    EXPECT_EQ(state.eventLists.receivers[0].triggers, (std::vector<int>{1}));
    EXPECT_EQ(state.eventLists.receivers[1].triggers, (std::vector<int>{1, 2}));
    // Changing one side moves the other.
    ASSERT_EQ(setTriggers("[" + trigger(1, 8, "", "[2]") + "]"), 0);
    // Trigger 1 now names receiver 2 alone, so receiver 1 loses its one trigger without being sent
    // itself.
    EXPECT_TRUE(state.eventLists.receivers[0].triggers.empty());
    ASSERT_EQ(setReceivers("[" + receiver(1, 1, "[2]") + "]"), 0);
    // Trigger 2 already had receiver 2. The new link is appended behind it, hence 2 before 1 and
    // no sorting.
    EXPECT_EQ(state.eventLists.triggers[1].receivers, (std::vector<int>{2, 1}));

    JsonPtr triggers(encodeEventTriggerConfig(state, 0));
    json_t* second = json_array_get(json_object_get(triggers.get(), "triggers"), 1);
    json_t* linked = json_object_get(second, "eventReceivers");
    ASSERT_EQ(json_array_size(linked), 2u);
    EXPECT_EQ(json_object_size(json_array_get(linked, 0)), 15u);
    // Linked receivers are written as full objects, but their own trigger lists are left empty;
    // otherwise triggers and receivers would nest in each other without end.
    EXPECT_EQ(json_array_size(json_object_get(json_array_get(linked, 0), "eventTriggers")), 0u);
    // A marked trigger disappears from the receivers' lists in the encoding.
    state.eventLists.triggers[1].removalMark = 1;
    JsonPtr receivers(encodeEventReceiverConfig(state, 0));
    json_t* first = json_array_get(json_object_get(receivers.get(), "receivers"), 0);
    // Receiver 1 is linked to trigger 2 alone, the one just marked, so nothing is left in its
    // list.
    EXPECT_EQ(json_array_size(json_object_get(first, "eventTriggers")), 0u);
    // A dangling id is skipped with its event.
    state.eventLists.triggers[0].receivers.push_back(7);
    // Encoded for the log entry: no receiver has id 7, and the encoder reports that while it walks
    // the list.
    JsonPtr again(encodeEventTriggerConfig(state, 0));
    EXPECT_NE(privateLog().find(",21119,"), std::string::npos);
}

TEST_F(EventLists, RemoveReceiversRenumbersBothSides)
{
    state.server.hardwareType = 12;  // no PROFINET alarm receiver
    // Ids 1 to 5 get the kinds 1, 1, 2, 1 and 0; the last is the relay receiver that the removal
    // has to refuse.
    ASSERT_EQ(setReceivers("[" + receiver(0, 1) + "," + receiver(0, 1) + "," + receiver(0, 2) + "," + receiver(0, 1)
                           + "," + receiver(0, 0) + "]"),
              0);
    ASSERT_EQ(setTriggers("[" + trigger(0, 8, "", "[1, 2, 3, 4]") + "," + trigger(0, 11, "", "[4, 5]") + "]"), 0);
    JsonPtr ids(json_loads("[2, 3, 5]", 0, nullptr));
    JsonPtr reply(removeEventReceiver(ids.get(), state));
    ASSERT_TRUE(reply);
    // An empty object is the answer of a removal that ran, even with one id refused; a null reply
    // means that the body was rejected.
    EXPECT_EQ(json_object_size(reply.get()), 0u);
    ASSERT_EQ(state.eventLists.receivers.size(), 3u);  // the relay receiver stays
    EXPECT_NE(privateLog().find(",21258,\"Error removing Relais Alarm-Receiver!\""), std::string::npos);
    EXPECT_EQ(state.eventLists.receivers[1].kind, 1);  // the former 4
    EXPECT_EQ(state.eventLists.receivers[1].id, 2);
    EXPECT_EQ(state.eventLists.receivers[2].kind, 0);
    // Receivers 2 and 3 are gone, so the former 4 is now 2 and the former 5 is now 3. That turns
    // [1, 2, 3, 4] into [1, 2], and below it [4, 5] into [2, 3].
    EXPECT_EQ(state.eventLists.triggers[0].receivers, (std::vector<int>{1, 2}));
    EXPECT_EQ(state.eventLists.triggers[1].receivers, (std::vector<int>{2, 3}));
    // Both files follow.
    JsonPtr stored(json_load_file(folder.path(kReceiverFile).c_str(), 0, nullptr));
    EXPECT_EQ(json_array_size(json_object_get(stored.get(), "receivers")), 3u);
    EXPECT_TRUE(folder.exists(kTriggerFile));

    // A -1 anywhere refuses the whole body.
    JsonPtr bad(json_loads("[1, -1]", 0, nullptr));
    EXPECT_EQ(removeEventReceiver(bad.get(), state), nullptr);
    // Id 1 stands before the -1 and is still there, so the ids are checked before the first
    // removal.
    EXPECT_EQ(state.eventLists.receivers.size(), 3u);
}

TEST_F(EventLists, ProfinetTriggersResistRequests)
{
    ASSERT_EQ(startupEventTrigger(state, kEventTriggerRow), 0);
    ASSERT_EQ(startupEventReceiver(state, kEventReceiverRow), 0);
    int pn = state.eventLists.pnAlarmReceiverId;
    ASSERT_EQ(pn, 1);
    // The daemon's trigger, as the bridge adds it.
    int id = 0;
    TriggerSettings owned;
    owned.kind = 4;
    // Id 0 asks for a new trigger. This call goes past the request checks, so the trigger can name
    // the PROFINET receiver, which is what makes it owned.
    ASSERT_EQ(writeEventTriggerID(state, id, owned, {pn}), 0);
    // writeEventTriggerID is followed by this call to enter the new trigger in the lists of the
    // receivers it names.
    alignReceiversWithTrigger(state, state.eventLists.triggers[0]);
    ASSERT_EQ(setReceivers("[" + receiver(0, 2) + "]"), 0);

    // A change of the owned one and a new one naming the PROFINET receiver are skipped; the
    // third element is stored.
    ASSERT_EQ(setTriggers("[" + trigger(1, 8) + "," + trigger(0, 2, "", "[1]") + "," + trigger(0, 11, "", "[2]") + "]"),
              0);
    // One entry for the change of trigger 1 and one for the new trigger that names receiver 1.
    // Both are skipped without failing the set.
    EXPECT_EQ(count(privateLog(), ",21259,\"Alarm-Trigger is Profinet-Alarm and cannot be modified!\""), 2);
    ASSERT_EQ(state.eventLists.triggers.size(), 2u);
    EXPECT_EQ(state.eventLists.triggers[0].settings.kind, 4);
    EXPECT_EQ(state.eventLists.triggers[1].settings.kind, 11);

    // The receivers sent back as got: the PROFINET one is skipped, those behind it still change.
    std::string got = encoded(encodeEventReceiverConfig);
    size_t at = got.find("\"emailAccount\":\"acc\"");
    ASSERT_NE(at, std::string::npos) << got;
    // The searched text is 20 characters long, quotes and colon included, so the replacement swaps
    // the key and its value as a whole.
    got.replace(at, 20, "\"emailAccount\":\"new\"");
    ASSERT_EQ(setReceivers(got), 0);
    EXPECT_EQ(state.eventLists.receivers[1].emailAccount, "new");
    EXPECT_EQ(state.eventLists.receivers[0].kind, 3);
    // ... and a second kind-3 element or a web element in its place changes nothing.
    ASSERT_EQ(setReceivers("[" + receiver(1, 1) + "," + receiver(0, 3) + "]"), 0);
    EXPECT_EQ(state.eventLists.receivers.size(), 2u);
    EXPECT_EQ(state.eventLists.receivers[0].kind, 3);

    // removeEventTrigger keeps the owned one and marks the other; both files are stored.
    JsonPtr ids(json_loads("[2, 1, 2]", 0, nullptr));
    JsonPtr reply(removeEventTrigger(ids.get(), state));
    ASSERT_TRUE(reply);
    EXPECT_NE(privateLog().find(",21256,\"Error removing Profinet Alarm-Trigger!\""), std::string::npos);
    // The ids were 2, 1 and 2: the refusal of 1 doesn't stop the removal, and the repeated 2 does
    // no harm.
    EXPECT_EQ(state.eventLists.triggers[0].removalMark, 0);
    EXPECT_EQ(state.eventLists.triggers[1].removalMark, 1);
    JsonPtr stored(json_load_file(folder.path(kTriggerFile).c_str(), 0, nullptr));
    // The marked trigger is still in memory but is not encoded, so the file holds the owned one
    // alone.
    EXPECT_EQ(json_array_size(json_object_get(stored.get(), "triggers")), 1u);
    // The PROFINET receiver cannot be removed.
    JsonPtr one(json_loads("[1]", 0, nullptr));
    JsonPtr kept(removeEventReceiver(one.get(), state));
    EXPECT_EQ(state.eventLists.receivers.size(), 2u);
    EXPECT_NE(privateLog().find(",21257,"), std::string::npos);
}

// Stored triggers linked to the kind 3 receiver come up marked, until the daemon enables its alarm
// again. Trigger 3 is linked to receiver 2 alone, so it is not touched.
TEST_F(EventLists, StartupHandsOwnedTriggersBackToTheDaemon)
{
    folder.writeFile(kReceiverFile, "[" + receiver(1, 3, "[1, 2]") + "," + receiver(2, 1, "[1, 3]") + "]");
    folder.writeFile(kTriggerFile, "[" + trigger(1, 4, "", "[1, 2]") + "," + trigger(2, 6, "", "[1]") + ","
                                       + trigger(3, 8, "", "[2]") + "]");
    ASSERT_EQ(startupEventTrigger(state, kEventTriggerRow), 0);
    ASSERT_EQ(startupEventReceiver(state, kEventReceiverRow), 0);
    EXPECT_EQ(state.eventLists.pnAlarmReceiverId, 1);
    ASSERT_EQ(state.eventLists.receivers.size(), 2u);  // no second PROFINET receiver
    EXPECT_EQ(state.eventLists.triggers[0].removalMark, 1);
    EXPECT_EQ(state.eventLists.triggers[1].removalMark, 0);  // kind 6 stays
    EXPECT_EQ(state.eventLists.triggers[2].removalMark, 0);

    // A file that does not decode leaves no document; the next get loads again.
    freeEventTrigger(state);
    folder.writeFile(kTriggerFile, R"({"triggers": [{"id": 1, "type": "x"}]})");
    EXPECT_EQ(startupEventTrigger(state, kEventTriggerRow), -1);
    EXPECT_FALSE(state.eventLists.triggerDocument);
    folder.writeFile(kTriggerFile, "[]");
    // Without a document the get goes back to the file, which is valid by now, so the earlier
    // failure doesn't last.
    EXPECT_EQ(getEventTrigger(state, kEventTriggerRow), 0);
}

} // namespace

namespace {

// The PROFINET daemon's alarm settings (bit 0x10000) through the management segment.
TEST_F(EventLists, BridgeAddsOwnedTriggersAndDisablingOnlyMarks)
{
    ASSERT_EQ(startupEventTrigger(state, kEventTriggerRow), 0);
    ASSERT_EQ(startupEventReceiver(state, kEventReceiverRow), 0);
    ASSERT_EQ(setReceivers("[" + receiver(0, 1) + "]"), 0);
    // The web's own trigger takes id 1 and receiver 2. It must come through every daemon update
    // below unchanged.
    ASSERT_EQ(setTriggers("[" + trigger(0, 8, "", "[2]") + "]"), 0);
    record->temperatureAlarmEnabled = 1;
    record->temperatureLimitHigh = 60;
    record->temperatureLimitLow = 10;
    record->ports[3].linkAlarmEnabled = 1;
    record->mrpAlarmEnabled = 1;
    raise(kMgmtAlarmTriggers);
    readManagementShm(state);
    EXPECT_EQ(stores, (std::vector<std::string>{"eventTrigger", "eventReceiver"}));
    // The web trigger plus three new ones: the link alarm of port 3 gets id 2, the MRP alarm id 3
    // and the temperature alarm id 4.
    ASSERT_EQ(state.eventLists.triggers.size(), 4u);
    const EventTrigger& link = state.eventLists.triggers[1];
    EXPECT_EQ(link.settings.kind, 0);
    EXPECT_EQ(link.settings.portNumber, 3);
    EXPECT_EQ(link.receivers, (std::vector<int>{1}));
    EXPECT_EQ(state.eventLists.triggers[3].settings.temperatureUpper, 60);
    EXPECT_EQ(state.eventLists.triggers[3].settings.temperatureLower, 10);
    // The PROFINET receiver lists the three daemon triggers and not trigger 1, so both sides of
    // the links agree.
    EXPECT_EQ(state.eventLists.receivers[0].triggers, (std::vector<int>{2, 3, 4}));

    // The same alarms again keep their ids; new limits replace the old ones.
    record->temperatureLimitHigh = 70;
    raise(kMgmtAlarmTriggers);
    readManagementShm(state);
    ASSERT_EQ(state.eventLists.triggers.size(), 4u);
    EXPECT_EQ(state.eventLists.triggers[3].settings.temperatureUpper, 70);

    // The web cannot change or remove them.
    ASSERT_EQ(setTriggers("[" + trigger(4, 2, R"(,"temperatureLowerLimit":0,"temperatureUpperLimit":5)") + "]"), 0);
    // The set above returned 0 although its element was skipped, so the unchanged limit is what
    // shows the refusal.
    EXPECT_EQ(state.eventLists.triggers[3].settings.temperatureUpper, 70);
    JsonPtr ids(json_loads("[2, 3, 4]", 0, nullptr));
    JsonPtr reply(removeEventTrigger(ids.get(), state));
    EXPECT_EQ(state.eventLists.triggers[2].removalMark, 0);

    // Disabling only marks, and stores nothing.
    stores.clear();
    record->temperatureAlarmEnabled = 0;
    record->ports[3].linkAlarmEnabled = 0;
    record->mrpAlarmEnabled = 0;
    raise(kMgmtAlarmTriggers);
    readManagementShm(state);
    EXPECT_TRUE(stores.empty());
    ASSERT_EQ(state.eventLists.triggers.size(), 4u);
    // Starts at 1 because index 0 is the web's trigger, which is checked separately.
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(state.eventLists.triggers[static_cast<size_t>(i)].removalMark, 1) << i;
    EXPECT_EQ(state.eventLists.triggers[0].removalMark, 0);
    // A restart hands them back to the daemon; it enables them again and they revive.
    record->mrpAlarmEnabled = 1;
    raise(kMgmtAlarmTriggers);
    readManagementShm(state);
    // Enabling the MRP alarm clears the mark on the entry it had before. The size stays 4, so a
    // revived alarm keeps its id and leaves no duplicate.
    EXPECT_EQ(state.eventLists.triggers[2].removalMark, 0);
    EXPECT_EQ(state.eventLists.triggers.size(), 4u);
}

} // namespace
