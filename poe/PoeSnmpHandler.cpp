// The PoE MIB over net-snmp's agent API: watched scalars on a copy of the segment and a table
// iterator over rows made once at Init. Poll waits on net-snmp's own select set plus a wake-up
// descriptor, so a stop never waits for SNMP traffic.
#include "PoeSnmpHandler.h"

#include "PoeTexts.h"

#include <sys/select.h>

#include <algorithm>
#include <cstring>

namespace poe {
namespace {

// Readings reach an SNMP manager by two paths that share segmentCopy_: net-snmp reads the three
// totals straight from its fields through watchers, while a table GET enters tableHandler, which
// refreshes the copy and refills the rows before it answers. Init comes before Poll, because it
// fills the copy from which the row indexes are taken and registers everything between init_agent
// and init_snmp. From then on net-snmp holds pointers to the watchers, the copied fields and this
// object, so they must stay in place while the agent runs.
constexpr std::array<uint32_t, 16> poeClassNumbers{0, 1, 2, 3, 4, 0, 0, 0, 5, 6, 7, 8, 4, 5, 0, 0};

constexpr oid kMaxPower = 1;
constexpr oid kReservedPower = 2;
constexpr oid kConsumedPower = 3;
constexpr oid kPortTable = 10;
constexpr unsigned kFirstColumn = 1;
constexpr unsigned kLastColumn = 13;

void copyText(std::array<char, kRowTextSize>& to, const char* text)
{
    // Clearing first keeps the tail of a longer earlier text out of the row. A text of 32 bytes or
    // more fills the array without a terminator, which is why setText bounds its length too.
    to.fill(0);
    std::memcpy(to.data(), text, strnlen(text, to.size()));
}

void setText(netsnmp_variable_list* variable, const std::array<char, kRowTextSize>& text)
{
    snmp_set_var_typed_value(variable, ASN_OCTET_STR, text.data(), strnlen(text.data(), text.size()));
}

void fillRow(PoePortTableRow& row, const PoePortRecord& record)
{
    row.priority = record.priority;
    row.powered = record.powered;
    row.classNumber = poeClassNumberOf(record.assignedClass);
    row.powerLimit = record.powerLimitMw * 1000;
    // The library's class power is in watts: class code 4 gives 30, so the row holds 30000 mW.
    row.classPower = uint32_t{poeClassPowerOf(record.assignedClass)} * 1000;
    row.power = record.powerMw;
    row.current = record.currentMa;
    row.voltage = record.voltageMv;
    copyText(row.onOff, record.powered ? "On" : "Off");
    copyText(row.status, poeStatusText(record.status));
    copyText(row.className, poeClassText(record.assignedClass));
    copyText(row.detection, poeDetectionText(record.detection));
}

} // namespace

// Different codes can share a number: 4 and 12 both give 4, 8 and 13 both give 5. A result of 0
// means class 0 (code 6) but also unknown, overcurrent or mismatch.
uint32_t poeClassNumberOf(uint32_t classCode)
{
    return classCode < poeClassNumbers.size() ? poeClassNumbers[classCode] : 0;
}

PoeSnmpHandler::PoeSnmpHandler(FileLogger& logger, PoeShm& segment, PoeControlConfig& config)
    : logger_(logger), segment_(segment), config_([&]() -> PoeControlConfig& {
          // Loading works on the caller's object before config_ is copied from it, so the caller
          // sees the loaded settings too, but its later changes do not reach the handler.
          if (!config.loaded && !config.Load())
              config.LoadDefaults();
          return config;
      }())
{
}

std::vector<oid> PoeSnmpHandler::oidOf(std::initializer_list<oid> tail) const
{
    // The fixed start is the enterprises arc; a tail of {10} gives the port table's name, ending
    // in 1.40.10.
    std::vector<oid> name = {1, 3, 6, 1, 4, 1, config_.vendorOid, config_.familyOid, config_.deviceOid, 1, 40};
    name.insert(name.end(), tail);
    return name;
}

std::vector<oid> PoeSnmpHandler::baseOid() const
{
    return oidOf({});
}

bool PoeSnmpHandler::Init()
{
    snmp_enable_stderrlog();
    // Role 1 makes this process an AgentX sub-agent instead of a master; it has to be set before
    // init_agent.
    netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_ROLE, 1);
    // Timers run from Poll, never from a SIGALRM in whatever thread it lands.
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_ALARM_DONT_USE_SIG, 1);
    init_agent(kSnmpApplication);
    // The port table takes its indexes from the copy. Left at zero, every port would have index 0
    // and only the first would get a row.
    refreshCopy();
    RegisterScalars();
    RegisterPortTable();
    init_snmp(kSnmpApplication);
    logger_.logToConsole("SNMP Handler up");
    return true;
}

bool PoeSnmpHandler::registerScalar(const char* name, oid last, uint32_t& field, const char* failure)
{
    // Slots are not handed back, so a second RegisterScalars after a complete first one finds none
    // free and returns false.
    if (watchersUsed_ == watchers_.size())
        return false;
    std::vector<oid> id = oidOf({last});
    netsnmp_handler_registration* registration =
        netsnmp_create_handler_registration(name, nullptr, id.data(), id.size(), HANDLER_CAN_RONLY);
    netsnmp_watcher_info* watcher = &watchers_[watchersUsed_++];
    // The watcher keeps the address of the field, not its value, so each refresh of segmentCopy_
    // changes what the scalar answers without a new registration.
    netsnmp_init_watcher_info(watcher, &field, sizeof field, ASN_GAUGE, WATCHER_FIXED_SIZE);
    if (registration == nullptr || netsnmp_register_watched_scalar(registration, watcher) != MIB_REGISTERED_OK) {
        logger_.logToFile(failure);
        return false;
    }
    logger_.logToConsole("Registered oid for %s", name);
    return true;
}

bool PoeSnmpHandler::RegisterScalars()
{
    return registerScalar("tvSwitchPoeMaxPower", kMaxPower, segmentCopy_.budgetMw,
                          "Failed to register watcher for System Max Power") &&
           registerScalar("tvSwitchPoeReservedPower", kReservedPower, segmentCopy_.reservedMw,
                          "Failed to register watcher for System Reserved Power") &&
           registerScalar("tvSwitchPoeConsumedPower", kConsumedPower, segmentCopy_.consumedMw,
                          "Failed to register watcher for System Consuming Power");
}

bool PoeSnmpHandler::RegisterPortTable()
{
    rows_.clear();
    const size_t count = std::min(config_.ports.size(), kMaxTableRows);
    for (size_t i = 0; i < count; ++i) {
        const int32_t index = segmentCopy_.ports[i].physicalPort;
        // Two rows of one index would make the table ambiguous; the first keeps it.
        if (std::any_of(rows_.begin(), rows_.end(), [&](const PoePortTableRow& r) { return r.index == index; }))
            continue;
        PoePortTableRow row;
        row.index = index;
        // The record number is kept apart from the row's position, since a skipped duplicate
        // shifts them: physical ports 1, 2, 2, 3 give three rows fed by records 0, 1 and 3.
        row.record = static_cast<uint32_t>(i);
        rows_.push_back(row);
    }

    std::vector<oid> id = oidOf({kPortTable});
    netsnmp_handler_registration* registration = netsnmp_create_handler_registration(
        "tvSwitchPoePortData", tableHandler, id.data(), id.size(), HANDLER_CAN_RONLY);
    // The macro zeroes what it allocates, so iterator hooks not set below stay null.
    auto* table = SNMP_MALLOC_TYPEDEF(netsnmp_table_registration_info);
    auto* iterator = SNMP_MALLOC_TYPEDEF(netsnmp_iterator_info);
    if (registration == nullptr || table == nullptr || iterator == nullptr) {
        logger_.logToFile("Could not register tvSwitchPoePortData!");
        return false;
    }
    // The callbacks are static, so tableHandler finds the object through this pointer and the two
    // data point functions through the iterator's myvoid.
    registration->my_reg_void = this;
    // The final 0 ends the variadic list of index types; the table has one integer index.
    netsnmp_table_helper_add_indexes(table, ASN_INTEGER, 0);
    table->min_column = kFirstColumn;
    table->max_column = kLastColumn;
    iterator->get_first_data_point = firstDataPoint;
    iterator->get_next_data_point = nextDataPoint;
    iterator->table_reginfo = table;
    iterator->myvoid = this;
    return netsnmp_register_table_iterator(registration, iterator) == MIB_REGISTERED_OK;
}

void PoeSnmpHandler::refreshCopy()
{
    segment_.readPoeShm(segmentCopy_);
}

void PoeSnmpHandler::refreshRows()
{
    refreshCopy();
    for (PoePortTableRow& row : rows_)
        if (row.record < segmentCopy_.portCount)
            fillRow(row, segmentCopy_.ports[row.record]);
}

netsnmp_variable_list* PoeSnmpHandler::firstDataPoint(void** loopContext, void** dataContext,
                                                      netsnmp_variable_list* index, netsnmp_iterator_info* iterator)
{
    auto* self = static_cast<PoeSnmpHandler*>(iterator->myvoid);
    if (self->rows_.empty())
        return nullptr;
    *loopContext = self->rows_.data();
    // The null iterator marks this call as the first, so the row already in loopContext is
    // returned instead of its successor.
    return nextDataPoint(loopContext, dataContext, index, nullptr);
}

// With no iterator, the row in loopContext itself; else the one after it.
netsnmp_variable_list* PoeSnmpHandler::nextDataPoint(void** loopContext, void** dataContext,
                                                     netsnmp_variable_list* index, netsnmp_iterator_info* iterator)
{
    auto* row = static_cast<PoePortTableRow*>(*loopContext);
    if (iterator != nullptr) {
        auto* self = static_cast<PoeSnmpHandler*>(iterator->myvoid);
        if (++row == self->rows_.data() + self->rows_.size())
            return nullptr;
    }
    *loopContext = row;
    *dataContext = row;
    // net-snmp compares this index with the requested one to choose the row, then hands the chosen
    // dataContext to tableHandler.
    snmp_set_var_typed_integer(index, ASN_INTEGER, row->index);
    return index;
}

int PoeSnmpHandler::tableHandler(netsnmp_mib_handler*, netsnmp_handler_registration* registration,
                                 netsnmp_agent_request_info* info, netsnmp_request_info* requests)
{
    // The iterator helper resolves GETNEXT to a row itself and then calls this handler in GET
    // mode, so walks are served here as well.
    if (info->mode != MODE_GET)
        return SNMP_ERR_NOERROR;
    // One refresh before the loop gives all requests of this call values from the same segment
    // read. Rows are refilled in place, so the row pointers already chosen stay good.
    static_cast<PoeSnmpHandler*>(registration->my_reg_void)->refreshRows();
    for (netsnmp_request_info* request = requests; request != nullptr; request = request->next) {
        auto* row = static_cast<PoePortTableRow*>(netsnmp_extract_iterator_context(request));
        netsnmp_table_request_info* column = netsnmp_extract_table_info(request);
        // No row context means that the requested index matched no row.
        if (row == nullptr || column == nullptr) {
            netsnmp_set_request_error(info, request, SNMP_NOSUCHINSTANCE);
            continue;
        }
        netsnmp_variable_list* value = request->requestvb;
        const uint32_t integers[] = {static_cast<uint32_t>(row->index), row->priority, row->powered, row->classNumber,
                                     row->powerLimit, row->classPower, row->power, row->current, row->voltage};
        const std::array<char, kRowTextSize>* texts[] = {&row->onOff, &row->status, &row->className, &row->detection};
        const unsigned c = column->colnum;
        // Columns count from 1 and both arrays follow column order: column 5 is integers[4], the
        // power limit, and column 10 is texts[0], the on/off text.
        if (c >= 1 && c <= 9)
            snmp_set_var_typed_integer(value, ASN_INTEGER, static_cast<long>(integers[c - 1]));
        else if (c >= 10 && c <= kLastColumn)
            setText(value, *texts[c - 10]);
        else
            netsnmp_set_request_error(info, request, SNMP_NOSUCHOBJECT);
    }
    return SNMP_ERR_NOERROR;
}

void PoeSnmpHandler::Poll(int wake)
{
    // The watched scalars are answered from this copy, so those served during this call carry the
    // values read here; the table makes its own refresh.
    refreshCopy();
    int count = 0;
    fd_set readable;
    FD_ZERO(&readable);
    timeval timeout{};
    // Going in as 1, this lets net-snmp report that no timer is pending. If it stays set, select
    // gets no timeout and waits for a descriptor alone.
    int block = 1;
    snmp_select_info(&count, &readable, &timeout, &block);
    FD_SET(wake, &readable);
    // select wants the highest descriptor plus one: with a count of 5 and wake at 7 it becomes 8.
    count = std::max(count, wake + 1);
    int ready = select(count, &readable, nullptr, nullptr, block ? nullptr : &timeout);
    if (ready > 0) {
        // wake is not a net-snmp session, so it leaves the set before snmp_read. Nothing here
        // reads from it; until the caller drains it, the next Poll returns at once.
        FD_CLR(wake, &readable);
        snmp_read(&readable);
    } else if (ready == 0) {
        snmp_timeout();
    }
    // With SIGALRM switched off in Init, this is where due timers run, also after select was
    // interrupted.
    run_alarms();
    netsnmp_check_outstanding_agent_requests();
}

void PoeSnmpHandler::Shutdown()
{
    snmp_shutdown(kSnmpApplication);
}

} // namespace poe
