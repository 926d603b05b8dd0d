// The formats of a drop that Qt's X11 layer does not pass on, read from the dragging program
// over a connection of our own. Qt lists text/x-moz-url under the name text/uri-list and
// answers a request for it with nothing (it fetches the bytes and drops them), so a
// browser's page title would never arrive. Other platforms hand the format on unchanged.
#include "u_droptarget.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <poll.h>
#include <xcb/xcb.h>

namespace tsr {

namespace {

// The dragging program answers from its own event loop, as it does for Qt's reads in the same
// drop; longer than this and it is busy or gone, and the drop goes on without the title.
constexpr int kDropReadTimeoutMs = 1500;
// A title and an address fit many times over; more than this is not a link.
constexpr uint32_t kDropReadMaxBytes = 1 << 20;

template <class T>
using TReply = std::unique_ptr<T, decltype(&std::free)>;

struct TConnection {
    xcb_connection_t* C = nullptr;
    ~TConnection() {
        if (C)
            xcb_disconnect(C);
    }
};

xcb_atom_t Atom(xcb_connection_t* AConn, const char* AName) {
    TReply<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(AConn, xcb_intern_atom(AConn, 0, static_cast<uint16_t>(std::strlen(AName)), AName),
                              nullptr),
        &std::free);
    return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The X connection Qt itself uses, whose windows are this process's own.
xcb_connection_t* QtConnection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

} // namespace

QByteArray ReadDroppedFormat(const char* AFormat) {
    xcb_connection_t* qt = QtConnection();
    if (!qt || QGuiApplication::platformName() != QLatin1String("xcb"))
        return {};
    TConnection conn;
    int screenNumber = 0;
    conn.C = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(conn.C))
        return {};
    const xcb_atom_t selection = Atom(conn.C, "XdndSelection");
    const xcb_atom_t target = Atom(conn.C, AFormat);
    const xcb_atom_t property = Atom(conn.C, "TSR_DROP_DATA");
    TReply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(conn.C, xcb_get_selection_owner(conn.C, selection), nullptr), &std::free);
    if (!owner || owner->owner == XCB_WINDOW_NONE || !target || !property)
        return {};
    // A drag from this process: Qt answers it on the thread that is waiting here, and Qt hands
    // such a drag's own data over unchanged anyway.
    const xcb_setup_t* ours = xcb_get_setup(qt);
    if ((owner->owner & ~ours->resource_id_mask) == ours->resource_id_base)
        return {};

    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(conn.C));
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    const xcb_window_t requestor = xcb_generate_id(conn.C);
    xcb_create_window(conn.C, XCB_COPY_FROM_PARENT, requestor, screens.data->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_convert_selection(conn.C, requestor, selection, target, property, XCB_CURRENT_TIME);
    xcb_flush(conn.C);

    pollfd p{xcb_get_file_descriptor(conn.C), POLLIN, 0};
    int waited = 0;
    constexpr int kStepMs = 20;
    while (waited <= kDropReadTimeoutMs) {
        TReply<xcb_generic_event_t> event(xcb_poll_for_event(conn.C), &std::free);
        if (!event) {
            if (xcb_connection_has_error(conn.C))
                return {};
            ::poll(&p, 1, kStepMs);
            waited += kStepMs;
            continue;
        }
        if ((event->response_type & 0x7F) != XCB_SELECTION_NOTIFY)
            continue;
        const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event.get());
        if (notify->requestor != requestor || notify->property == XCB_ATOM_NONE)
            return {};
        TReply<xcb_get_property_reply_t> data(
            xcb_get_property_reply(conn.C,
                                   xcb_get_property(conn.C, 1, requestor, property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                                                    kDropReadMaxBytes / 4),
                                   nullptr),
            &std::free);
        // Data sent in pieces (INCR) is for large contents, never a link.
        if (!data || data->format != 8 || data->type == Atom(conn.C, "INCR"))
            return {};
        return QByteArray(static_cast<const char*>(xcb_get_property_value(data.get())),
                          xcb_get_property_value_length(data.get()));
    }
    return {};
}

} // namespace tsr
