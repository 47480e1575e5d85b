/*
 * Shows the player's preferences in a modal dialog with three pages and stores them through the
 * functions of a zelPlayerPrefs. The constructor reads each setting once into a member, and the
 * pages take their first state from those members. From then on the members hold the last applied
 * values: track compares the widgets with them to enable Apply, and apply copies the widgets into
 * them and passes them to the setters. The pages therefore have to be made after the settings are
 * read.
 */
#include "control/zelPlayerPrefsPropertySheet.h"

#include "control/zelControlSettings.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// Limits both the edit field and the text given to the parser.
constexpr int kMaxBufferingText = 32;
// Used by the Default button alone; the field first shows the value the getter gave.
constexpr float kDefaultBuffering = 5.0f;

// Returns the widget with its own type, so that a new widget can be named and assigned in one
// expression.
template <typename Widget> Widget* named(Widget* widget, const char* id)
{
    widget->setObjectName(QString::fromLatin1(id));
    return widget;
}

// False when the text is not accepted as seconds; callers use the number only after true.
bool parseBuffering(const QString& text, float& seconds)
{
    return zelControlSettings::parseSeconds(text.left(kMaxBufferingText).toStdString(), seconds);
}

} // namespace

// Binds every function to zelControlSettings, so nothing is read until a getter is called, and
// each call reads the store again.
zelPlayerPrefs zelPlayerPrefs::fromStore()
{
    zelPlayerPrefs prefs;
    prefs.getUseOverlay = [] { return zelControlSettings::readUseOverlay(); };
    prefs.setUseOverlay = [](bool on) { zelControlSettings::writeUseOverlay(on); };
    prefs.getTransportType = [] { return zelControlSettings::readDelivery().transportType; };
    prefs.setTransportType = [](int type) { zelControlSettings::writeTransportType(type); };
    prefs.getBufferingTime = [] { return zelControlSettings::readDelivery().bufferingTime; };
    prefs.setBufferingTime = [](float seconds) { zelControlSettings::writeBufferingTime(seconds); };
    // The store keeps the filter as text while the dialog works with a number; a failed read
    // counts as 0, which is Off.
    prefs.getPostFilter = [] {
        std::string text;
        return zelControlSettings::readPostFilter(text) ? zelControlSettings::postFilterValue(text)
                                                        : 0;
    };
    prefs.setPostFilter = [](int value) {
        zelControlSettings::writePostFilter(zelControlSettings::postFilterName(value));
    };
    return prefs;
}

zelPlayerPrefsPropertySheet::zelPlayerPrefsPropertySheet(zelPlayerPrefs prefs, QWidget* parent)
    : QDialog(parent), m_prefs(std::move(prefs))
{
    setWindowTitle(QStringLiteral("Kemro Lumora Player Preferences"));
    setModal(true);
    // An empty getter is skipped and leaves the member at its initial value. These reads have to
    // precede the make...Page calls, which set the widgets from the members.
    if (m_prefs.getUseOverlay)
        m_useOverlay = m_prefs.getUseOverlay();
    if (m_prefs.getTransportType)
        m_transport = m_prefs.getTransportType();
    if (m_prefs.getBufferingTime)
        m_bufferingTime = m_prefs.getBufferingTime();
    if (m_prefs.getPostFilter)
        m_postFilter = m_prefs.getPostFilter();

    m_tabs = new QTabWidget(this);
    m_tabs->addTab(makeGraphicsPage(), QStringLiteral("Graphics"));
    m_tabs->addTab(makeNetworkingPage(), QStringLiteral("Networking"));
    m_tabs->addTab(makeDecoderPage(), QStringLiteral("Video Decoder"));

    m_ok = named(new QPushButton(QStringLiteral("OK"), this), "1");
    m_cancel = named(new QPushButton(QStringLiteral("Cancel"), this), "2");
    m_apply = named(new QPushButton(QStringLiteral("Apply"), this), "12321");
    m_ok->setDefault(true);
    // Nothing differs from the members yet; track enables the button at the first change.
    m_apply->setEnabled(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_apply);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    layout->addLayout(buttons);

    // Stores before closing. apply runs even when Apply is disabled, so OK writes every setting,
    // changed or not.
    connect(m_ok, &QPushButton::clicked, this, [this] {
        apply();
        accept();
    });
    // Drops only what was changed since the last Apply; values already applied stay stored.
    connect(m_cancel, &QPushButton::clicked, this, [this] { reject(); });
    connect(m_apply, &QPushButton::clicked, this, [this] { apply(); });
}

zelPlayerPrefsPropertySheet::~zelPlayerPrefsPropertySheet() = default;

// Blocks until the dialog closes. The result is not needed, since the OK handler has stored the
// values by then.
void zelPlayerPrefsPropertySheet::run() { exec(); }

QWidget* zelPlayerPrefsPropertySheet::makeGraphicsPage()
{
    // Made without a parent; addTab gives the page to the tab widget, which then owns it with its
    // children.
    auto* page = named(new QWidget, "225");
    m_overlay = named(new QCheckBox(QStringLiteral("Use overlay for faster video rendering"), page),
                      "1023");
    // Set before the signal is connected. track reads the widgets of all pages and m_apply, which
    // do not exist yet while the first page is built.
    m_overlay->setChecked(m_useOverlay);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(m_overlay);
    layout->addStretch();
    connect(m_overlay, &QCheckBox::toggled, this, [this] { track(); });
    return page;
}

QWidget* zelPlayerPrefsPropertySheet::makeNetworkingPage()
{
    auto* page = named(new QWidget, "226");
    auto* protocol = new QGroupBox(QStringLiteral("Network protocol"), page);
    // Transport 2 selects UDP and any other value TCP, so one of the two is checked from the
    // start.
    m_tcp = named(new QRadioButton(QStringLiteral("TCP"), protocol), "1026");
    m_udp = named(new QRadioButton(QStringLiteral("UDP"), protocol), "1027");
    (m_transport == 2 ? m_udp : m_tcp)->setChecked(true);
    auto* protocolLayout = new QHBoxLayout(protocol);
    protocolLayout->addWidget(m_tcp);
    protocolLayout->addWidget(m_udp);
    m_buffering = named(new QLineEdit(page), "1031");
    m_buffering->setMaxLength(kMaxBufferingText);
    m_buffering->setText(QString::fromStdString(zelControlSettings::formatSeconds(m_bufferingTime)));
    m_default = named(new QPushButton(QStringLiteral("Default"), page), "1032");
    // Otherwise the button would become the dialog's default while it has the focus, and Enter
    // would reset the time instead of pressing OK.
    m_default->setAutoDefault(false);
    auto* buffering = new QHBoxLayout;
    buffering->addWidget(new QLabel(QStringLiteral("Buffering time:"), page));
    buffering->addWidget(m_buffering);
    buffering->addWidget(new QLabel(QStringLiteral("seconds"), page));
    buffering->addWidget(m_default);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(protocol);
    layout->addLayout(buffering);
    layout->addWidget(new QLabel(
        QStringLiteral("NOTE: Changes in protocol take effect\nthe next time a presentation is opened."),
        page));
    layout->addStretch();
    // One connection serves both buttons: they exclude each other, so choosing either one toggles
    // m_tcp.
    connect(m_tcp, &QRadioButton::toggled, this, [this] { track(); });
    // textEdited reports the user's typing but not setText, which is why the Default handler below
    // calls track itself.
    connect(m_buffering, &QLineEdit::textEdited, this, [this] { track(); });
    connect(m_default, &QPushButton::clicked, this, [this] {
        m_buffering->setText(
            QString::fromStdString(zelControlSettings::formatSeconds(kDefaultBuffering)));
        track();
    });
    return page;
}

QWidget* zelPlayerPrefsPropertySheet::makeDecoderPage()
{
    auto* page = named(new QWidget, "227");
    auto* group = new QGroupBox(QStringLiteral("Post Filtering"), page);
    m_off = named(new QRadioButton(QStringLiteral("Off"), group), "1028");
    m_low = named(new QRadioButton(QStringLiteral("Low"), group), "1030");
    m_high = named(new QRadioButton(QStringLiteral("High"), group), "1029");
    // Exclusive by hand, so that a stored value outside the three leaves all unchecked.
    auto* exclusive = new QButtonGroup(page);
    exclusive->addButton(m_off);
    exclusive->addButton(m_low);
    exclusive->addButton(m_high);
    // The numbers do not follow the order on the page: 1 is High and 2 is Low. apply has to use
    // the same numbering.
    if (m_postFilter == 0)
        m_off->setChecked(true);
    else if (m_postFilter == 1)
        m_high->setChecked(true);
    else if (m_postFilter == 2)
        m_low->setChecked(true);
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->addWidget(m_off);
    groupLayout->addWidget(m_low);
    groupLayout->addWidget(m_high);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(group);
    layout->addStretch();
    // All three are connected because a change need not involve a particular one: going from Low
    // to High leaves Off alone, and with none checked at first only the chosen button toggles.
    for (QRadioButton* button : {m_off, m_low, m_high})
        connect(button, &QRadioButton::toggled, this, [this] { track(); });
    return page;
}

bool zelPlayerPrefsPropertySheet::graphicsChanged() const
{
    return m_overlay->isChecked() != m_useOverlay;
}

bool zelPlayerPrefsPropertySheet::networkingChanged() const
{
    // TCP agrees with any transport but 2, as in makeNetworkingPage, and UDP with any but 1. With
    // 2 applied and TCP now checked, 2 != 2 is false and the page counts as changed.
    const bool transportAgrees =
        m_tcp->isChecked() ? m_transport != 2 : m_transport != 1;
    float seconds = 0;
    // Text that does not parse counts as a change, so Apply can be pressed; apply then keeps the
    // last valid time.
    if (!parseBuffering(m_buffering->text(), seconds))
        return true;
    // After an apply, both sides come from parsing the same text, so the exact comparison finds
    // them equal.
    return !transportAgrees || seconds != m_bufferingTime;
}

bool zelPlayerPrefsPropertySheet::decoderChanged() const
{
    switch (m_postFilter) {
    case 0:
        return !m_off->isChecked();
    case 1:
        return !m_high->isChecked();
    case 2:
        return !m_low->isChecked();
    // For a value outside 0 to 2 the page starts with no button checked, so any checked button is
    // a change.
    default:
        return m_off->isChecked() || m_high->isChecked() || m_low->isChecked();
    }
}

// Compares afresh each time instead of remembering that something was touched, so changing a
// setting and putting it back disables Apply again.
void zelPlayerPrefsPropertySheet::track()
{
    m_apply->setEnabled(graphicsChanged() || networkingChanged() || decoderChanged());
}

// Each member is updated before its setter is called, and also when the setter is empty, so that
// track compares with the new values from here on.
void zelPlayerPrefsPropertySheet::apply()
{
    m_useOverlay = m_overlay->isChecked();
    if (m_prefs.setUseOverlay)
        m_prefs.setUseOverlay(m_useOverlay);

    // Stores 1 or 2 whatever number the getter gave: a transport of 0, shown as TCP, becomes 1.
    m_transport = m_tcp->isChecked() ? 1 : 2;
    float seconds = 0;
    // On text that does not parse, m_bufferingTime stays as it was and is written again below; the
    // field keeps the text.
    if (parseBuffering(m_buffering->text(), seconds))
        m_bufferingTime = seconds;
    if (m_prefs.setTransportType)
        m_prefs.setTransportType(m_transport);
    if (m_prefs.setBufferingTime)
        m_prefs.setBufferingTime(m_bufferingTime);

    // The reverse of the choice in makeDecoderPage: Off gives 0, Low 2, and anything else 1.
    m_postFilter = m_off->isChecked() ? 0 : m_low->isChecked() ? 2 : 1;
    if (m_prefs.setPostFilter)
        m_prefs.setPostFilter(m_postFilter);
    // Set directly and not through track, which would leave Apply enabled while the buffering text
    // does not parse.
    m_apply->setEnabled(false);
}
