#pragma once

#include <QDialog>

#include <functional>

class QCheckBox;
class QDialogButtonBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;

// What the preferences read and change: the control's settings operations, or the store's own
// values when no control is given.
struct zelPlayerPrefs {
    std::function<bool()> getUseOverlay;
    std::function<void(bool)> setUseOverlay;
    std::function<int()> getTransportType; // 1 TCP, 2 UDP
    std::function<void(int)> setTransportType;
    std::function<float()> getBufferingTime; // seconds
    std::function<void(float)> setBufferingTime;
    std::function<int()> getPostFilter; // 0 off, 1 high, 2 low
    std::function<void(int)> setPostFilter;

    // The settings in the store (HKCU "Software\Kemro\Kemro Lumora Player\Settings").
    static zelPlayerPrefs fromStore();
};

// The modal preferences sheet "Kemro Lumora Player Preferences": the pages "Graphics" (overlay),
// "Networking" (transport and buffering time) and "Video Decoder" (post filtering), with OK,
// Cancel and Apply. Apply is enabled while a page's controls differ from the values the sheet
// last read or applied; OK applies and closes.
class zelPlayerPrefsPropertySheet : public QDialog {
public:
    explicit zelPlayerPrefsPropertySheet(zelPlayerPrefs prefs, QWidget* parent = nullptr);
    ~zelPlayerPrefsPropertySheet() override;

    // Shows the sheet modally and returns when it is closed.
    void run();

    QTabWidget* tabs() const { return m_tabs; }
    QPushButton* applyButton() const { return m_apply; }
    QPushButton* okButton() const { return m_ok; }
    QPushButton* cancelButton() const { return m_cancel; }
    QCheckBox* overlayBox() const { return m_overlay; }
    QRadioButton* tcpButton() const { return m_tcp; }
    QRadioButton* udpButton() const { return m_udp; }
    QLineEdit* bufferingEdit() const { return m_buffering; }
    QPushButton* defaultButton() const { return m_default; }
    QRadioButton* offButton() const { return m_off; }
    QRadioButton* highButton() const { return m_high; }
    QRadioButton* lowButton() const { return m_low; }

private:
    QWidget* makeGraphicsPage();
    QWidget* makeNetworkingPage();
    QWidget* makeDecoderPage();
    // Compares the pages with the stored values and enables Apply when one differs.
    void track();
    bool graphicsChanged() const;
    bool networkingChanged() const;
    bool decoderChanged() const;
    void apply();

    zelPlayerPrefs m_prefs;
    bool m_useOverlay = false;
    int m_transport = 1;
    int m_postFilter = 0;
    float m_bufferingTime = 5.0f;

    QTabWidget* m_tabs = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_apply = nullptr;
    QCheckBox* m_overlay = nullptr;
    QRadioButton* m_tcp = nullptr;
    QRadioButton* m_udp = nullptr;
    QLineEdit* m_buffering = nullptr;
    QPushButton* m_default = nullptr;
    QRadioButton* m_off = nullptr;
    QRadioButton* m_high = nullptr;
    QRadioButton* m_low = nullptr;
};
