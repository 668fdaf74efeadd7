// Where the window manager puts the two windows' frames, measured on the X server itself: the main
// window's frame centred on the screen's work area, the result window's over the main window's.
#include "form_layout.h"
#include "scenario.h"
#include "window_driver.h"
#include "window_manager_display.h"

#include <xcb/xcb.h>

#include <QRect>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

namespace {

// A window as the X server has it: the client area and the frame the window manager put round
// it, in root coordinates.
struct Placement {
    bool framed = false;
    QRect client;
    QRect frame;
};

std::string Describe(const QRect& r) {
    std::ostringstream out;
    out << r.width() << "x" << r.height() << "+" << r.x() << "+" << r.y();
    return out.str();
}

// Centred to within a pixel: the gaps on either side differ by at most two.
bool CentredOver(const QRect& inner, const QRect& outer) {
    const int left = inner.left() - outer.left();
    const int right = (outer.x() + outer.width()) - (inner.x() + inner.width());
    const int top = inner.top() - outer.top();
    const int bottom = (outer.y() + outer.height()) - (inner.y() + inner.height());
    return std::abs(left - right) <= 2 && std::abs(top - bottom) <= 2;
}

// A connection of the test's own, so that what it reads is what the server holds, not what Qt
// believes.
class XServer {
public:
    XServer() : c_(xcb_connect(nullptr, nullptr)) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    }
    ~XServer() { xcb_disconnect(c_); }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    bool Connected() const { return xcb_connection_has_error(c_) == 0; }

    // The first work area the window manager publishes, else the whole root window.
    QRect WorkArea() const {
        QRect area = Geometry(root_);
        const char name[] = "_NET_WORKAREA";
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 1, sizeof name - 1, name), nullptr);
        if (atom != nullptr && atom->atom != XCB_ATOM_NONE) {
            xcb_get_property_reply_t* p = xcb_get_property_reply(
                c_, xcb_get_property(c_, 0, root_, atom->atom, XCB_ATOM_CARDINAL, 0, 4), nullptr);
            if (p != nullptr && xcb_get_property_value_length(p) == 16) {
                const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(p));
                area = QRect(int(v[0]), int(v[1]), int(v[2]), int(v[3]));
            }
            free(p);
        }
        free(atom);
        return area;
    }

    // The window's client area, and the child of the root that holds it: the frame.
    Placement Of(xcb_window_t window) const {
        Placement placed;
        xcb_translate_coordinates_reply_t* at = xcb_translate_coordinates_reply(
            c_, xcb_translate_coordinates(c_, window, root_, 0, 0), nullptr);
        const QRect own = Geometry(window);
        if (at == nullptr) {
            return placed;
        }
        placed.client = QRect(at->dst_x, at->dst_y, own.width(), own.height());
        free(at);
        xcb_window_t top = window;
        for (;;) {
            xcb_query_tree_reply_t* tree =
                xcb_query_tree_reply(c_, xcb_query_tree(c_, top), nullptr);
            if (tree == nullptr) {
                return placed;
            }
            const xcb_window_t parent = tree->parent;
            free(tree);
            if (parent == root_ || parent == XCB_WINDOW_NONE) {
                break;
            }
            top = parent;
        }
        placed.framed = top != window;
        placed.frame = Geometry(top);
        return placed;
    }

private:
    // Outer geometry, border included, relative to the parent.
    QRect Geometry(xcb_window_t window) const {
        xcb_get_geometry_reply_t* g =
            xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window), nullptr);
        if (g == nullptr) {
            return {};
        }
        const QRect r(g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width);
        free(g);
        return r;
    }

    xcb_connection_t* c_;
    xcb_window_t root_ = XCB_WINDOW_NONE;
};

QSize DesignedClientSize(const QWidget& window, int widthTwips, int heightTwips) {
    return {client::TwipsToPixels(widthTwips, window.logicalDpiX()),
            client::TwipsToPixels(heightTwips, window.logicalDpiY())};
}

class FramedWindowTest : public testing::Test {
protected:
    void SetUp() override {
        if (const std::string& reason = client_test::WindowManagerUnavailable(); !reason.empty()) {
            GTEST_SKIP() << "no X server with a window manager: " << reason;
        }
        x = std::make_unique<XServer>();
        ASSERT_TRUE(x->Connected());
    }

    std::unique_ptr<XServer> x;
};

TEST_F(FramedWindowTest, TheMainWindowsFrameIsCentredOnTheScreen) {
    client_test::MainWindow main;
    const QRect area = x->WorkArea();
    Placement placed;
    const bool centred = client_test::WaitFor([&] {
        placed = x->Of(static_cast<xcb_window_t>(main.form().winId()));
        return placed.framed && CentredOver(placed.frame, area);
    });
    EXPECT_TRUE(centred) << "frame " << Describe(placed.frame) << " on " << Describe(area);
    EXPECT_TRUE(placed.frame.contains(placed.client));
    EXPECT_GT(placed.frame.height(), placed.client.height()) << "no title bar";
    EXPECT_EQ(placed.client.size(), DesignedClientSize(main.form(), 5010, 3195));
}

TEST_F(FramedWindowTest, TheResultWindowsFrameIsCentredOverTheMainWindowsFrame) {
    client_test::MainWindow main;
    const auto mainPlaced = [&] { return x->Of(static_cast<xcb_window_t>(main.form().winId())); };
    // Framed and centred first: a move before that would be undone by the centring.
    ASSERT_TRUE(client_test::WaitFor([&] {
        const Placement p = mainPlaced();
        return p.framed && CentredOver(p.frame, x->WorkArea());
    })) << Describe(mainPlaced().frame);
    // Away from the screen's centre, so that centring on the screen would not pass for it.
    main.form().move(60, 40);
    ASSERT_TRUE(client_test::WaitFor([&] {
        const Placement p = mainPlaced();
        return p.framed && p.frame.left() < 100 && p.frame.top() < 100;
    })) << Describe(mainPlaced().frame);

    frmResults results(main.form());
    Placement placed;
    QRect owner;
    bool centred = false;
    client_test::Scenario scenario;
    scenario.RescueAfter(15000, [&] { results.close(); });
    scenario
        .When(
            [&] {
                placed = x->Of(static_cast<xcb_window_t>(results.winId()));
                owner = mainPlaced().frame;
                centred = placed.framed && CentredOver(placed.frame, owner);
                return centred;
            },
            [&] { results.close(); })
        .Start();
    results.exec();
    EXPECT_TRUE(centred) << "frame " << Describe(placed.frame) << " over " << Describe(owner);
    EXPECT_GT(placed.frame.height(), placed.client.height()) << "no title bar";
    EXPECT_EQ(placed.client.size(), DesignedClientSize(results, 6030, 3195));
}

} // namespace
