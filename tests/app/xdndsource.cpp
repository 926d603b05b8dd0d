// Another program that drops a web link on a window the way a browser does on X11, speaking
// the drag protocol itself (no toolkit): it offers the link in text/x-moz-url (UTF-16,
// "address\ntitle"), text/uri-list and text/plain, enters the window named on its command
// line at a point given in screen coordinates, drops there once the window accepts, and
// answers the requests for the data. A toolkit on this side would rewrite those formats on
// the way out, which is exactly what the window must be tested against.
//   xdndsource WINDOW X Y URL TITLE
// Prints each format the window asked for, one a line; exits 0 once the window has finished
// the drop, 2 when it refused it, 3 when it did not answer in time.
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <poll.h>
#include <string>
#include <vector>

namespace {

xcb_connection_t* GConn = nullptr;

xcb_atom_t Atom(const char* AName) {
    const xcb_intern_atom_cookie_t c = xcb_intern_atom(GConn, 0, static_cast<uint16_t>(std::strlen(AName)), AName);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> r(xcb_intern_atom_reply(GConn, c, nullptr), &std::free);
    return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

std::string AtomName(xcb_atom_t AAtom) {
    std::unique_ptr<xcb_get_atom_name_reply_t, decltype(&std::free)> r(
        xcb_get_atom_name_reply(GConn, xcb_get_atom_name(GConn, AAtom), nullptr), &std::free);
    return r ? std::string(xcb_get_atom_name_name(r.get()), static_cast<size_t>(xcb_get_atom_name_name_length(r.get())))
             : std::string();
}

void Send(xcb_window_t ATo, xcb_atom_t AType, std::vector<uint32_t> AData) {
    xcb_client_message_event_t e{};
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = ATo;
    e.type = AType;
    for (size_t i = 0; i < AData.size() && i < 5; ++i)
        e.data.data32[i] = AData[i];
    xcb_send_event(GConn, 0, ATo, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
    xcb_flush(GConn);
}

// UTF-8 text as UTF-16 little-endian, without a byte-order mark, as browsers write it.
std::string Utf16(const std::string& AUtf8) {
    std::string r;
    const auto unit = [&](uint32_t AUnit) {
        r += static_cast<char>(AUnit & 0xFF);
        r += static_cast<char>(AUnit >> 8);
    };
    for (size_t i = 0; i < AUtf8.size();) {
        const auto b = static_cast<unsigned char>(AUtf8[i]);
        const int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
        uint32_t cp = extra == 0 ? b : b & (0x3F >> extra);
        for (int k = 1; k <= extra && i + k < AUtf8.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(AUtf8[i + k]) & 0x3F);
        i += 1 + extra;
        if (cp >= 0x10000) {
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return r;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: xdndsource WINDOW X Y URL TITLE\n");
        return 1;
    }
    const auto target = static_cast<xcb_window_t>(std::strtoul(argv[1], nullptr, 0));
    const auto x = static_cast<uint32_t>(std::atoi(argv[2]));
    const auto y = static_cast<uint32_t>(std::atoi(argv[3]));
    const std::string url = argv[4], title = argv[5];

    int screenNumber = 0;
    GConn = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(GConn))
        return 1;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(GConn));
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&it);
    const xcb_window_t self = xcb_generate_id(GConn);
    xcb_create_window(GConn, XCB_COPY_FROM_PARENT, self, it.data->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      it.data->root_visual, 0, nullptr);

    const xcb_atom_t selection = Atom("XdndSelection"), targets = Atom("TARGETS");
    const xcb_atom_t enter = Atom("XdndEnter"), position = Atom("XdndPosition"), status = Atom("XdndStatus");
    const xcb_atom_t drop = Atom("XdndDrop"), finished = Atom("XdndFinished"), copy = Atom("XdndActionCopy");
    std::map<xcb_atom_t, std::string> offered = {
        {Atom("text/x-moz-url"), Utf16(url + "\n" + title)},
        {Atom("text/uri-list"), url + "\r\n"},
        {Atom("text/plain"), url},
    };
    std::vector<xcb_atom_t> types;
    for (const auto& [atom, data] : offered)
        types.push_back(atom);

    xcb_set_selection_owner(GConn, self, selection, XCB_CURRENT_TIME);
    Send(target, enter, {self, 5u << 24, types[0], types[1], types[2]});
    Send(target, position, {self, 0, (x << 16) | y, XCB_CURRENT_TIME, copy});

    const auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    pollfd p{xcb_get_file_descriptor(GConn), POLLIN, 0};
    while (std::chrono::steady_clock::now() < stop) {
        xcb_generic_event_t* raw = xcb_poll_for_event(GConn);
        if (!raw) {
            if (xcb_connection_has_error(GConn))
                return 1;
            ::poll(&p, 1, 100);
            continue;
        }
        std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(raw, &std::free);
        const uint8_t kind = event->response_type & 0x7F;
        if (kind == XCB_CLIENT_MESSAGE) {
            const auto* m = reinterpret_cast<xcb_client_message_event_t*>(raw);
            if (m->type == status) {
                if (!(m->data.data32[1] & 1))
                    return 2;
                Send(target, drop, {self, 0, XCB_CURRENT_TIME});
            } else if (m->type == finished) {
                return 0;
            }
        } else if (kind == XCB_SELECTION_REQUEST) {
            const auto* r = reinterpret_cast<xcb_selection_request_event_t*>(raw);
            const xcb_atom_t property = r->property == XCB_ATOM_NONE ? r->target : r->property;
            xcb_selection_notify_event_t reply{};
            reply.response_type = XCB_SELECTION_NOTIFY;
            reply.time = r->time;
            reply.requestor = r->requestor;
            reply.selection = r->selection;
            reply.target = r->target;
            reply.property = XCB_ATOM_NONE;
            if (r->target == targets) {
                std::vector<xcb_atom_t> all = types;
                all.push_back(targets);
                xcb_change_property(GConn, XCB_PROP_MODE_REPLACE, r->requestor, property, XCB_ATOM_ATOM, 32,
                                    static_cast<uint32_t>(all.size()), all.data());
                reply.property = property;
            } else if (const auto found = offered.find(r->target); found != offered.end()) {
                std::printf("%s\n", AtomName(r->target).c_str());
                std::fflush(stdout);
                xcb_change_property(GConn, XCB_PROP_MODE_REPLACE, r->requestor, property, r->target, 8,
                                    static_cast<uint32_t>(found->second.size()), found->second.data());
                reply.property = property;
            }
            xcb_send_event(GConn, 0, r->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&reply));
            xcb_flush(GConn);
        }
    }
    return 3;
}
