/*
 * Stands between QML and the model's port. Readings come from one stored snapshot, so all
 * properties seen between two reloads belong to the same moment. Actions go the other way,
 * straight to the port, and leave the snapshot alone; their effect shows once the port reports a
 * change and reload() takes a new snapshot. All properties share one signal, so a change in a
 * single field makes QML read every bound property again.
 */
#pragma once

#include "KavriMac/application/qt/host_model_port.hpp"

#include <QObject>
#include <QString>

namespace kavri {

// The model as QML sees it: its published values as properties and its actions as methods.
// Holds no state of its own beyond the last values read, to announce only real changes.
// The port must outlive the adapter. GUI thread.
class HostModelAdapter final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(QString networkState READ networkState NOTIFY changed)
    Q_PROPERTY(QString authURL READ authURL NOTIFY changed)
    Q_PROPERTY(bool hasAuthURL READ hasAuthURL NOTIFY changed)
    Q_PROPERTY(bool running READ running NOTIFY changed)
    Q_PROPERTY(qint64 frames READ frames NOTIFY changed)
    Q_PROPERTY(bool connected READ connected NOTIFY changed)
    Q_PROPERTY(QString devicesSummary READ devicesSummary NOTIFY changed)
    Q_PROPERTY(bool hasDevicesSummary READ hasDevicesSummary NOTIFY changed)
    Q_PROPERTY(qint64 inputs READ inputs NOTIFY changed)
    Q_PROPERTY(QString note READ note NOTIFY changed)
    Q_PROPERTY(bool screenAllowed READ screenAllowed NOTIFY changed)
    Q_PROPERTY(bool inputAllowed READ inputAllowed NOTIFY changed)
    Q_PROPERTY(QString accountError READ accountError NOTIFY changed)
    Q_PROPERTY(bool hasAccountError READ hasAccountError NOTIFY changed)
    Q_PROPERTY(bool switchingAccount READ switchingAccount NOTIFY changed)
    Q_PROPERTY(bool loginRequestPending READ loginRequestPending NOTIFY changed)
    Q_PROPERTY(bool useVirtualIPadDesktop READ useVirtualIPadDesktop WRITE setUseVirtualIPadDesktop NOTIFY changed)
    Q_PROPERTY(bool signedInForUI READ signedInForUI NOTIFY changed)
    Q_PROPERTY(bool openAtLogin READ openAtLogin NOTIFY changed)
    Q_PROPERTY(bool standby READ standby NOTIFY changed)
    Q_PROPERTY(QString autoLaunchProblem READ autoLaunchProblem NOTIFY changed)
    Q_PROPERTY(bool hasAutoLaunchProblem READ hasAutoLaunchProblem NOTIFY changed)

public:
    // Takes the first snapshot and then registers as the port's observer. The port has room for
    // one observer, so give each port a single adapter at a time.
    explicit HostModelAdapter(HostModelPort& port, QObject* parent = nullptr);
    ~HostModelAdapter() override;

    // The reference stays valid as long as the adapter, but its contents are replaced on reload;
    // copy what must survive a change.
    const HostViewState& state() const { return state_; }

    QString status() const { return text(state_.status); }
    QString networkState() const { return text(state_.networkState); }
    // An absent value reads as an empty string, because a QString property cannot say "none" to
    // QML. hasAuthURL tells an absent address from an empty one, and the other optional texts
    // below are paired with a flag in the same way.
    QString authURL() const { return text(state_.authURL.value_or("")); }
    bool hasAuthURL() const { return state_.authURL.has_value(); }
    bool running() const { return state_.running; }
    qint64 frames() const { return state_.frames; }
    bool connected() const { return state_.connected; }
    QString devicesSummary() const { return text(state_.devicesSummary.value_or("")); }
    bool hasDevicesSummary() const { return state_.devicesSummary.has_value(); }
    qint64 inputs() const { return state_.inputs; }
    QString note() const { return text(state_.note); }
    bool screenAllowed() const { return state_.screenAllowed; }
    bool inputAllowed() const { return state_.inputAllowed; }
    QString accountError() const { return text(state_.accountError.value_or("")); }
    bool hasAccountError() const { return state_.accountError.has_value(); }
    bool switchingAccount() const { return state_.switchingAccount; }
    bool loginRequestPending() const { return state_.loginRequestPending; }
    bool useVirtualIPadDesktop() const { return state_.useVirtualIPadDesktop; }
    // Writes to the port and not to state_. The property therefore keeps its old value, and no
    // signal is sent, until the port announces the change; if the port keeps the old setting, the
    // snapshot stays true to it.
    void setUseVirtualIPadDesktop(bool on) { port_.setUseVirtualIPadDesktop(on); }
    bool signedInForUI() const { return state_.signedInForUI; }
    bool openAtLogin() const { return state_.openAtLogin; }
    bool standby() const { return state_.standby; }
    QString autoLaunchProblem() const { return text(state_.autoLaunchProblem.value_or("")); }
    bool hasAutoLaunchProblem() const { return state_.autoLaunchProblem.has_value(); }

    Q_INVOKABLE void signIn() { port_.signIn(); }
    Q_INVOKABLE void logoutFromTailnet() { port_.logoutFromTailnet(); }
    Q_INVOKABLE void permission(bool accessibility) { port_.permission(accessibility); }
    Q_INVOKABLE void retry() { port_.retry(); }
    Q_INVOKABLE void quit() { port_.quit(); }
    Q_INVOKABLE void clearAccountError() { port_.clearAccountError(); }
    Q_INVOKABLE void setOpenAtLogin(bool on) { port_.setOpenAtLogin(on); }
    Q_INVOKABLE void setStandby(bool on) { port_.setStandby(on); }
    Q_INVOKABLE void refreshAutoLaunch() { port_.refreshAutoLaunch(); }
    // Hands the address on as UTF-8, without checking or changing it.
    Q_INVOKABLE void openURL(const QString& url) { port_.openURL(url.toStdString()); }

signals:
    // Sent after state_ has been replaced, so a handler already reads the new values.
    void changed();

private:
    static QString text(const std::string& value) { return QString::fromStdString(value); }
    // Runs on each announcement of the port. An announcement that leaves every field equal ends
    // here without a signal; a frame count going from 10 to 11 is enough to send one.
    void reload();

    HostModelPort& port_;
    HostViewState state_;
};

}  // namespace kavri
