/*
 * Plays the container for a DUD4Udizoz control and follows lists of channel statistics into its
 * dialog. Site answers the control's in-place calls, record() builds the list entries, and
 * fromEngineThread() hands over a list from a second thread while this one keeps dispatching. The
 * order matters: the control gets its site, is activated in place and is sent the menu command
 * before a list can reach a window. At the end it is deactivated, loses its site and is released,
 * while the host widget and the site still exist.
 */
#include "control/DUD4Udizoz.h"

#include "client2/systems/zelChannelStats.h"
#include "control/zelPlayerControlIds.h"
#include "control/zelStatisticsDialog.h"

#include "ControlTestApp.h"

#include <QApplication>
#include <QComboBox>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

// The statistics window of an in-place control: opened by its menu command, fed by the engine's
// statistics callback from another thread (which waits for the window thread) or from the window
// thread itself, and given nothing while it is not open.

namespace {

// A container's site: the host widget, in place, with its frame.
class Site : public zelComImpl<IOleClientSite, IOleInPlaceSite, IOleInPlaceFrame> {
public:
    explicit Site(QWidget* host) : m_host(host) {}

    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        // The bases each have an IUnknown part of their own, so every interface needs the cast to
        // its own base. IUnknown is answered through IOleClientSite each time, because COM
        // compares objects by that pointer.
        return zelQueryInterface(iid, object,
                                 {{IID_IUnknown, static_cast<IOleClientSite*>(this)},
                                  {IID_IOleClientSite, static_cast<IOleClientSite*>(this)},
                                  {IID_IOleWindow, static_cast<IOleInPlaceSite*>(this)},
                                  {IID_IOleInPlaceSite, static_cast<IOleInPlaceSite*>(this)},
                                  {IID_IOleInPlaceUIWindow, static_cast<IOleInPlaceFrame*>(this)},
                                  {IID_IOleInPlaceFrame, static_cast<IOleInPlaceFrame*>(this)}});
    }
    HRESULT SaveObject() override { return E_NOTIMPL; }
    HRESULT ShowObject() override { return S_OK; }
    HRESULT OnShowWindow(BOOL) override { return S_OK; }
    HRESULT RequestNewObjectLayout() override { return E_NOTIMPL; }
    HRESULT GetWindow(QWidget** widget) override
    {
        *widget = m_host;
        return S_OK;
    }
    HRESULT ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    HRESULT CanInPlaceActivate() override { return S_OK; }
    HRESULT OnInPlaceActivate() override { return S_OK; }
    HRESULT OnUIActivate() override { return S_OK; }
    HRESULT GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                             zelRect* position, zelRect* clip, zelFrameInfo*) override
    {
        // Both pointers handed out are this object, and the caller releases each of them, so each
        // needs a reference of its own.
        AddRef();
        *frame = this;
        AddRef();
        *document = this;
        *position = {0, 0, m_host->width(), m_host->height()};
        *clip = *position;
        return S_OK;
    }
    HRESULT OnUIDeactivate(BOOL) override { return S_OK; }
    HRESULT OnInPlaceDeactivate() override { return S_OK; }
    HRESULT OnPosRectChange(const zelRect*) override { return S_OK; }
    HRESULT SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) override { return S_OK; }
    HRESULT SetStatusText(LPCOLESTR) override { return S_OK; }
    // S_FALSE says that the frame did not use the key.
    HRESULT TranslateAccelerator(const zelKeyMessage*, WORD) override { return S_FALSE; }

private:
    QWidget* m_host;
};

std::unique_ptr<zelChannelStats> record(zelUInt16 id, zelUInt32 objectType, bool active,
                                        zelUInt64 decodedBytes)
{
    auto stats = std::make_unique<zelChannelStats>();
    stats->setEsId(id);
    stats->setObjectType(objectType);
    stats->setDecoderName("decoder");
    stats->setActive(active);
    stats->setSpans(1000, 1000);
    // For 25000 bytes the summary checked below shows 200.0 kbps: 25000 * 8 bits over a span of
    // 1000 ms. A record without bytes also gets no count of 10, and adds a stream but no rate.
    stats->setCounts(decodedBytes, decodedBytes ? 10 : 0, 0, 0);
    stats->computeRates();
    return stats;
}

zelStatisticsDialog* openDialog()
{
    // Hidden widgets are listed too, so a dialog that was closed but not yet destroyed is told
    // apart by its visibility.
    for (QWidget* widget : QApplication::allWidgets())
        if (auto* dialog = dynamic_cast<zelStatisticsDialog*>(widget))
            if (dialog->isVisible())
                return dialog;
    return nullptr;
}

// Calls the statistics callback from an engine thread, dispatching here until it returns.
void fromEngineThread(DUD4Udizoz& control, const std::vector<zelChannelStats*>& list)
{
    // Joining the thread straight away could hang: the callback waits for this thread, which has
    // to go on dispatching. The flag is set after the callback returns, so the join that follows
    // the loop has next to nothing to wait for.
    std::atomic<bool> done{false};
    std::thread engine([&] {
        control.statistics(list);
        done.store(true);
    });
    while (!done.load())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    engine.join();
}

} // namespace

TEST(ControlStatistics, FeedsTheOpenStatisticsWindowFromAnyThread)
{
    controlTestApp();
    // This flag is static and outlives any one dialog, so the test sets it to a known value first.
    zelStatisticsDialog::setUserPicked(false);
    QWidget host;
    host.resize(320, 240);
    host.show();
    zelComPtr<Site> site(new Site(&host));
    site->Release(); // the pointer holds the one reference
    DUD4Udizoz* control = new DUD4Udizoz;
    ASSERT_EQ(control->SetClientSite(site.get()), S_OK);
    ASSERT_EQ(control->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site.get(), 0, &host, nullptr),
              S_OK);

    // The records are owned here and the lists hold bare pointers to them, so the records must
    // live until the last list has been delivered.
    const auto video = record(2, 32, true, 25000);
    const auto quiet = record(7, 64, false, 0);
    std::vector<zelChannelStats*> one = {quiet.get()};
    std::vector<zelChannelStats*> none;
    std::vector<zelChannelStats*> both = {video.get(), quiet.get()};

    // Nothing to feed before the window opens: the engine thread returns at once.
    fromEngineThread(*control, both);
    EXPECT_EQ(openDialog(), nullptr);

    zelVariant command = zelVariant::fromI4(4); // statistics
    DISPPARAMS params = {&command, nullptr, 1, 0};
    zelVariant result;
    ASSERT_EQ(control->Invoke(DISPID_DoMenuCommand, IID_NULL, 0, DISPATCH_METHOD, &params, &result,
                              nullptr, nullptr),
              S_OK);
    zelStatisticsDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);

    // The lists grow and shrink on purpose, from one stream to none to two: the summary must
    // follow the latest list and not add up what came before.
    fromEngineThread(*control, one);
    EXPECT_EQ(dialog->fieldText("summary").toStdString(), "1 stream at 0.0 kbps");
    fromEngineThread(*control, none);
    EXPECT_EQ(dialog->fieldText("summary").toStdString(), "0 streams at 0.0 kbps");
    // A callback that waited here for the window thread to dispatch would wait for itself. The
    // checks follow without processEvents(), so the dialog must be up to date when the call
    // returns.
    control->statistics(both); // on the window thread: at once
    EXPECT_EQ(dialog->streamList()->currentText().toStdString(), "2 (Video) * playing");
    EXPECT_EQ(dialog->fieldText("summary").toStdString(), "2 streams at 200.0 kbps");

    // Closed by its user: the engine's statistics go nowhere again.
    dialog->reject();
    QCoreApplication::processEvents();
    fromEngineThread(*control, one);
    EXPECT_EQ(openDialog(), nullptr);

    control->InPlaceDeactivate();
    control->SetClientSite(nullptr);
    control->Release();
}
