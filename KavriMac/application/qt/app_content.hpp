#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

namespace kavri {

class Bundle;

// What QML reads besides the model: every fixed text through L, the About sheet's version line,
// notices and link addresses, and the system version that picks the tile surfaces. The bundle
// must outlive the object. GUI thread.
class AppContent final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(QString meshPrivacyAddress READ meshPrivacyAddress CONSTANT)
    Q_PROPERTY(QString platformPrivacyAddress READ platformPrivacyAddress CONSTANT)
    Q_PROPERTY(QString supportAddress READ supportAddress CONSTANT)
    Q_PROPERTY(QString productPrivacyAddress READ productPrivacyAddress CONSTANT)
    Q_PROPERTY(int systemMajorVersion READ systemMajorVersion CONSTANT)

public:
    AppContent(const Bundle& bundle, int systemMajorVersion, QObject* parent = nullptr);

    // L(key) with its arguments (texts or whole numbers) filled in.
    Q_INVOKABLE QString l(const QString& key, const QVariantList& arguments = {}) const;
    // The notices, read afresh each time the sheet is built: a list of {id, name, version, text}.
    Q_INVOKABLE QVariantList notices() const;

    QString version() const;
    QString meshPrivacyAddress() const;
    QString platformPrivacyAddress() const;
    QString supportAddress() const;
    QString productPrivacyAddress() const;
    int systemMajorVersion() const { return systemMajorVersion_; }

private:
    const Bundle& bundle_;
    const int systemMajorVersion_;
};

}  // namespace kavri
