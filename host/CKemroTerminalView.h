#pragma once

#include "host/zelHostPlayer.h"
#include "platform/com/zelContainerSite.h"

#include <QWidget>

#include <string>

class CMainFrame;
class QKeyEvent;

// The only view of the main window: creates the player control (class MP4Player) in itself
// through the component layer, keeps its automation interface, receives its events and hands
// them to the main frame, and offers key presses to the control before the frame's accelerators.
class CKemroTerminalView : public QWidget {
public:
    explicit CKemroTerminalView(CMainFrame* frame);
    ~CKemroTerminalView() override;

    // Creates and activates the control; the failure's code when it cannot be created or has no
    // automation interface.
    HRESULT createControl();
    // Releases the control (the window is closing).
    void destroyControl();

    zelHostPlayer& player() { return m_player; }

    // Src for a non-empty text, else the control's open-URL dialog.
    void openUrl(const std::string& url);
    void doMenuCommand(LONG command) { m_player.doMenuCommand(command); }

    // A new or opened document: title, content size and, with a path, the control's source.
    void onInitialUpdate(const std::string& path);
    // Makes the view's area exactly width by height, growing or shrinking the window with it.
    void resizeToContent(int width, int height);

    // Offers a key event to the control's TranslateAccelerator; true when the control took it.
    bool offerKey(QKeyEvent* event);
    // The control's own window (null without an active control): a key the control takes goes
    // to it.
    QWidget* controlWindow() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void onEvent(DISPID id, const std::vector<zelVariant>& args);

    CMainFrame* m_frame;
    zelComPtr<zelContainerSite> m_site;
    zelComPtr<zelEventSink> m_sink;
    zelComPtr<IUnknown> m_object;
    zelComPtr<IConnectionPoint> m_events;
    DWORD m_cookie = 0;
    zelHostPlayer m_player;
    bool m_firstUpdate = false;
};
