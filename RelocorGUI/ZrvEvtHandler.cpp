/*
 * Turns events of the migration-agent library into Qt signals. The static callback recovers the
 * handler from the user data and passes the event to dispatch, which looks up its type in a table,
 * reads the listed parameters into 64-bit slots and emits the matching signal. The table and the
 * final switch must agree on the order and reading of the parameters.
 */
#include "RelocorGUI/ZrvEvtHandler.h"

#include "common/Logger.h"

namespace {

const char kCategory[] = "RelocorWizardModel";

enum class Reading { Int32, Uint32, Uint64 };

// The parameters each event type carries, in index order, with the reading used for each.
struct EventRow {
    ZLV_INT32 type;
    int count;
    Reading reading[5];
};

// A new event type needs a row here and a case in dispatch; without a case it would land in the
// default branch and go out as a state change.
const EventRow kEvents[] = {
    {ZRV_EVENT_NOTIFICATION, 2, {Reading::Int32, Reading::Uint32}},
    {ZRV_EVENT_NOTIFICATION_PROGRESS, 5, {Reading::Int32, Reading::Uint32, Reading::Uint32, Reading::Uint64, Reading::Uint64}},
    {ZRV_EVENT_MIGRATION_NOTIFY, 2, {Reading::Int32, Reading::Uint32}},
    {ZRV_EVENT_MIGRATION_PROGRESS, 3, {Reading::Int32, Reading::Int32, Reading::Int32}},
    {ZRV_EVENT_MIGRATION_STATE, 1, {Reading::Int32}},
};

ZLV_INT32 read(Reading reading, ZRV_HANDLE hParam, quint64& value)
{
    ZLV_INT32 rc;
    if (reading == Reading::Int32) {
        ZLV_INT32 v = 0;
        rc = ZlvZRVEvtPrm_ToInt32(hParam, &v);
        // Sign extension lets a negative value survive the unsigned slot: -1 is stored as all
        // ones, and the qint32 casts in dispatch turn it back into -1.
        value = quint64(qint64(v));
    } else if (reading == Reading::Uint32) {
        ZLV_UINT32 v = 0;
        rc = ZlvZRVEvtPrm_ToUint32(hParam, &v);
        value = v;
    } else {
        ZLV_UINT64 v = 0;
        rc = ZlvZRVEvtPrm_ToUint64(hParam, &v);
        value = v;
    }
    return rc;
}

} // namespace

ZLV_INT32 ZrvEvtHandler::ZRV_EVENT_CALLBACK(void* event, void* userData)
{
    if (!userData)
        return ZRV_E_INVALID_ARG;
    return static_cast<ZrvEvtHandler*>(userData)->dispatch(ZRV_EVENT_HANDLE(event));
}

void ZrvEvtHandler::registerMetaTypes()
{
    qRegisterMetaType<NOTIFICATION_WORKING>("NOTIFICATION_WORKING");
    qRegisterMetaType<MigrationNotification>("MigrationNotification");
    qRegisterMetaType<err_status_t>("err_status_t");
    qRegisterMetaType<quint16>("quint16");
    qRegisterMetaType<quint32>("quint32");
    qRegisterMetaType<quint64>("quint64");
}

ZLV_INT32 ZrvEvtHandler::dispatch(ZRV_HANDLE hEvent)
{
    ZLV_INT32 type = 0;
    ZLV_INT32 rc = ZlvZRVEvent_GetType(hEvent, &type);
    if (rc < 0) {
        log_release("", kCategory, 0, "Error: Unable to get event type. error 0x%X", unsigned(rc));
        return rc;
    }
    const EventRow* row = nullptr;
    for (const EventRow& candidate : kEvents) {
        if (candidate.type == type)
            row = &candidate;
    }
    // An event type without a row is passed over and reported as success, not as an error.
    if (!row)
        return ZRV_S_OK;

    quint64 v[5] = {};
    for (int k = 0; k < row->count; ++k) {
        ZRV_HANDLE hParam = 0;
        rc = ZlvZRVEvent_GetParam(hEvent, ZLV_UINT32(k), &hParam);
        if (rc < 0) {
            log_release("", kCategory, 0, "Error: Unable to get event param. error 0x%X", unsigned(rc));
            return rc;
        }
        rc = read(row->reading[k], hParam, v[k]);
        // Freed before the result is checked, so a failed reading does not leak the parameter
        // handle.
        ZlvZRVHandle_Free(hParam);
        if (rc < 0) {
            log_release("", kCategory, 0, "Error: Unable to get event param value. error 0x%X", unsigned(rc));
            return rc;
        }
    }

    // Reached once all parameters have been read, so a failed read emits nothing.
    switch (type) {
    case ZRV_EVENT_NOTIFICATION:
        emit sNotification(NOTIFICATION_WORKING(v[0]), quint32(v[1]));
        break;
    case ZRV_EVENT_NOTIFICATION_PROGRESS:
        emit sNotificationProgress(NOTIFICATION_WORKING(v[0]), quint16(v[1]), quint16(v[2]), v[3], v[4]);
        break;
    case ZRV_EVENT_MIGRATION_NOTIFY:
        emit sNotify(MigrationNotification(qint32(v[0])), err_status_t(v[1]));
        break;
    case ZRV_EVENT_MIGRATION_PROGRESS:
        emit sNotifyProgress(MigrationNotification(qint32(v[0])), int(qint32(v[1])), int(qint32(v[2])));
        break;
    // Migration state is the one table row without a case of its own.
    default:
        emit sMigrationStateChanged(int(qint32(v[0])));
        break;
    }
    return ZRV_S_OK;
}
