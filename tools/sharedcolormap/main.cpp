// quorvin-shared-colormap: on the private X display that scripts/run.sh
// starts, every window made for the screen's own visual is put on the
// screen's own colormap, and stays there for as long as the display runs.
//
// Why: Qt gives each of its windows a colormap of its own, even for the
// screen's default visual, while the root and the window manager's frames use
// the default one. With two colormaps on screen, `xwd -root` no longer reads
// the root window as shown: it reads the screen one region per visual and
// colormap, each from the lowest window of that pair, and a window lying
// wholly inside an earlier one of the same pair (the command panel over the
// main window, a message box over the panel, a tooltip) is read through the
// window beneath it. Its hidden part comes back black. With one colormap xwd
// reads the root window itself. On a TrueColor visual a colormap changes no
// pixel, so nothing looks different; windows of another visual (32-bit
// translucent ones) keep the colormap their visual needs.
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

void share(xcb_connection_t* x, const xcb_screen_t& screen, xcb_window_t window) {
    // A window gone meanwhile gives no reply; its error lands in the event
    // queue, where it is ignored.
    const Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(x, xcb_get_window_attributes(x, window), nullptr));
    if (!attributes || attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT ||
        attributes->visual != screen.root_visual || attributes->colormap == screen.default_colormap)
        return;
    const std::uint32_t colormap = screen.default_colormap;
    xcb_change_window_attributes(x, window, XCB_CW_COLORMAP, &colormap);
}

// The windows there before this program: top-level windows and, below a
// window manager's frames, the windows framed.
void shareExisting(xcb_connection_t* x, const xcb_screen_t& screen, xcb_window_t parent, int levels) {
    const Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(x, xcb_query_tree(x, parent), nullptr));
    if (!tree) return;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        share(x, screen, children[i]);
        if (levels > 1) shareExisting(x, screen, children[i], levels - 1);
    }
}

}  // namespace

int main() {
    int screenNumber = 0;
    xcb_connection_t* x = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(x)) {
        const char* display = std::getenv("DISPLAY");
        std::fprintf(stderr, "quorvin-shared-colormap: no se puede abrir la pantalla \"%s\"\n",
                     display ? display : "");
        return 1;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(x));
    for (int i = 0; i < screenNumber && screens.rem > 1; ++i) xcb_screen_next(&screens);
    const xcb_screen_t screen = *screens.data;

    // Every new window is first made as a child of the root (a window
    // manager frames it afterwards), so the root's creation events see them
    // all: top-level windows, boxes, tooltips, menus.
    const std::uint32_t events = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(x, screen.root, XCB_CW_EVENT_MASK, &events);
    shareExisting(x, screen, screen.root, 2);
    xcb_flush(x);
    while (xcb_generic_event_t* event = xcb_wait_for_event(x)) {
        if ((event->response_type & 0x7F) == XCB_CREATE_NOTIFY)
            share(x, screen, reinterpret_cast<const xcb_create_notify_event_t*>(event)->window);
        std::free(event);
        xcb_flush(x);
    }
    xcb_disconnect(x);
    return 0;  // the display has ended
}
