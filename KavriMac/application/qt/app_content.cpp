/*
 * Turns the application's C++ texts and constants into values QML can bind to. QML calls l() with
 * a key and a list of variants, which are sorted into numbers and texts before the lookup through
 * L. The notices are loaded from the bundle on each call, and the remaining getters pass on
 * AppInformation's values as QString.
 */
#include "KavriMac/application/qt/app_content.hpp"

#include "KavriMac/application/content/app_information.hpp"
#include "KavriMac/application/content/open_source_notice.hpp"
#include "core/localization.hpp"

#include <QVariantMap>

namespace kavri {

AppContent::AppContent(const Bundle& bundle, int systemMajorVersion, QObject* parent)
    : QObject(parent), bundle_(bundle), systemMajorVersion_(systemMajorVersion) {}

QString AppContent::l(const QString& key, const QVariantList& arguments) const {
    // L takes at most the handful of values a text interpolates.
    std::vector<LocalizedArgument> values;
    // Whole numbers stay numeric; everything else goes in as text, so 3 arrives as an integer and
    // 2.5 as "2.5".
    for (const auto& argument : arguments) {
        if (argument.typeId() == QMetaType::Int || argument.typeId() == QMetaType::LongLong)
            values.emplace_back(static_cast<std::int64_t>(argument.toLongLong()));
        else
            values.emplace_back(argument.toString().toStdString());
    }
    const auto text = key.toStdString();
    std::string result;
    // Each count is spelled out because L takes a braced list, whose length is fixed when
    // compiled. The last branch runs only with three or more values, so values[2] exists;
    // arguments after the third are not used.
    switch (values.size()) {
        case 0: result = L(text); break;
        case 1: result = L(text, {values[0]}); break;
        case 2: result = L(text, {values[0], values[1]}); break;
        default: result = L(text, {values[0], values[1], values[2]}); break;
    }
    return QString::fromStdString(result);
}

QVariantList AppContent::notices() const {
    QVariantList list;
    for (const auto& notice : OpenSourceNotice::load(bundle_)) {
        list.push_back(QVariantMap{{"id", QString::fromStdString(notice.id)},
                                   {"name", QString::fromStdString(notice.name)},
                                   {"version", QString::fromStdString(notice.version)},
                                   {"text", QString::fromStdString(notice.text)}});
    }
    return list;
}

QString AppContent::version() const { return QString::fromStdString(AppInformation::versionText(bundle_)); }
QString AppContent::meshPrivacyAddress() const { return AppInformation::meshPrivacyAddress; }
QString AppContent::platformPrivacyAddress() const { return AppInformation::platformPrivacyAddress; }
QString AppContent::supportAddress() const { return AppInformation::supportAddress; }
QString AppContent::productPrivacyAddress() const { return AppInformation::productPrivacyAddress; }

}  // namespace kavri
