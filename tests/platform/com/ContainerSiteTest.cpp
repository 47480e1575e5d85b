/*
 * Plays the part of an embedded control towards its container site, and of an event source towards
 * an event sink. The site passes on the container's widget, area, frame and status text through
 * callbacks until it is detached. The sink turns Invoke calls into a plain callback until it is
 * disconnected. After either cut the objects still exist and can be called, but no longer reach
 * the container.
 */
#include "platform/com/zelBstr.h"
#include "platform/com/zelContainerSite.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The layer never looks into a widget: any distinct addresses stand for the container's windows.
QWidget* fakeWidget(int which)
{
    static char windows[2];
    return reinterpret_cast<QWidget*>(&windows[which]);
}

zelSiteWindow windowOf(int* width)
{
    zelSiteWindow window;
    window.widget = fakeWidget(0);
    // The area callback holds a pointer to width and reads it on every call, so width must outlive
    // the site.
    window.area = [width] { return zelOleRect{0, 0, *width, 48}; };
    window.frame = [] { return fakeWidget(1); };
    return window;
}

} // namespace

TEST(zelContainerSite, GivesTheControlItsWidgetTheCurrentAreaAndTheFrame)
{
    int width = 64;
    std::vector<std::string> statuses;
    auto site = zelComPtr<zelContainerSite>::adopt(new zelContainerSite(
        windowOf(&width), [&](const std::string& text) { statuses.push_back(text); }));

    auto inPlace = zelComPtr<IOleInPlaceSite>::query(static_cast<IOleClientSite*>(site.get()),
                                                     IID_IOleInPlaceSite);
    ASSERT_TRUE(inPlace);
    QWidget* widget = nullptr;
    EXPECT_EQ(inPlace->GetWindow(&widget), S_OK);
    EXPECT_EQ(widget, fakeWidget(0));
    EXPECT_EQ(inPlace->GetWindow(nullptr), E_POINTER);

    // The width changes after the site was built. Getting 320 instead of 64 below proves that the
    // area is asked for at call time and not stored.
    width = 320;
    zelComPtr<IOleInPlaceFrame> frame;
    zelComPtr<IOleInPlaceUIWindow> document;
    zelOleRect position{}, clip{};
    zelFrameInfo info{};
    ASSERT_EQ(inPlace->GetWindowContext(frame.put(), document.put(), &position, &clip, &info), S_OK);
    // The site acts as its own frame, so the control gets the same object under another interface.
    EXPECT_EQ(frame.get(), static_cast<IOleInPlaceFrame*>(site.get()));
    EXPECT_TRUE(document);
    EXPECT_EQ(position.right, 320);
    EXPECT_EQ(position.bottom, 48);
    EXPECT_EQ(clip.right, 320);
    EXPECT_EQ(info.frame, fakeWidget(1));

    EXPECT_EQ(inPlace->OnInPlaceActivate(), S_OK);
    EXPECT_TRUE(site->isInPlaceActive());
    // The accented letter takes two bytes in UTF-8 and one unit in the BSTR. The callback must
    // receive the original two bytes again.
    zelBstr text(std::string("Lecture \xC3\xA0 50 %"));
    EXPECT_EQ(frame->SetStatusText(text.get()), S_OK);
    EXPECT_EQ(statuses, std::vector<std::string>{"Lecture \xC3\xA0 50 %"});
    EXPECT_EQ(inPlace->OnInPlaceDeactivate(), S_OK);
    EXPECT_FALSE(site->isInPlaceActive());
}

TEST(zelContainerSite, RefusesTheControlOnceTheContainerHasDetached)
{
    int width = 64;
    int statuses = 0;
    auto site = zelComPtr<zelContainerSite>::adopt(
        new zelContainerSite(windowOf(&width), [&](const std::string&) { ++statuses; }));
    site->detach();

    IOleInPlaceSite* inPlace = site.get();
    // A non-null start value shows that the failing call clears its output.
    QWidget* widget = fakeWidget(1);
    EXPECT_EQ(inPlace->GetWindow(&widget), E_FAIL);
    EXPECT_EQ(widget, nullptr);
    EXPECT_NE(inPlace->CanInPlaceActivate(), S_OK);
    // Both outputs must be null after the failure, so the caller has nothing to release.
    IOleInPlaceFrame* frame = nullptr;
    IOleInPlaceUIWindow* document = nullptr;
    zelOleRect position{}, clip{};
    EXPECT_EQ(inPlace->GetWindowContext(&frame, &document, &position, &clip, nullptr), E_FAIL);
    EXPECT_EQ(frame, nullptr);
    EXPECT_EQ(document, nullptr);
    zelBstr text(std::string("late"));
    // A late status text is accepted with S_OK but dropped, so the counter stays at 0.
    EXPECT_EQ(site->SetStatusText(text.get()), S_OK);
    EXPECT_EQ(statuses, 0);
}

TEST(zelEventSink, HandsTheArgumentsOverInDeclarationOrderUntilDisconnected)
{
    static const IID events = {0x1234abcd, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
    std::vector<std::string> seen;
    auto sink = zelComPtr<zelEventSink>::adopt(
        new zelEventSink(events, [&](DISPID id, const std::vector<zelVariant>& args) {
            std::string line = std::to_string(id);
            for (const auto& arg : args)
                line += ":" + arg.text();
            seen.push_back(line);
        }));
    // The sink answers for its event interface as well as for IDispatch, so a source can query it
    // by either.
    EXPECT_TRUE(zelComPtr<IDispatch>::query(static_cast<IDispatch*>(sink.get()), events));
    EXPECT_TRUE(zelComPtr<IDispatch>::query(static_cast<IDispatch*>(sink.get()), IID_IDispatch));

    // Automation passes the arguments last first.
    zelVariant args[2] = {zelVariant::fromText("second"), zelVariant::fromI4(1)};
    DISPPARAMS params{args, nullptr, 2, 0};
    EXPECT_EQ(sink->Invoke(5, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), S_OK);
    // Null parameters count as an empty argument list, which gives the entry "6" without a colon.
    EXPECT_EQ(sink->Invoke(6, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr), S_OK);
    sink->disconnect();
    // After disconnect the call still reports success, yet 7 never reaches the log.
    EXPECT_EQ(sink->Invoke(7, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(seen, (std::vector<std::string>{"5:1:second", "6"}));
}
