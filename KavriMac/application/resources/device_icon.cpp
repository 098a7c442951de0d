// Draws the audio driver's "DeviceIcon.icns": the brand mark at each size an icon file holds,
// every member a PNG. Run at build time: kavri-device-icon <output.icns>
#include "KavriMac/application/qt/kavri_images.hpp"
#include "KavriMac/application/resources/brand_icon_drawing.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QFile>

#include <array>
#include <cstdint>
#include <cstdio>

namespace {

struct Member {
    const char type[5];
    int points;
    int scale;
};

// The PNG members of an icon file: each size at 1x and 2x.
constexpr std::array<Member, 10> members{{
    {"icp4", 16, 1},
    {"ic11", 16, 2},
    {"icp5", 32, 1},
    {"ic12", 32, 2},
    {"ic07", 128, 1},
    {"ic13", 128, 2},
    {"ic08", 256, 1},
    {"ic14", 256, 2},
    {"ic09", 512, 1},
    {"ic10", 512, 2},
}};

void appendBigEndian(QByteArray& bytes, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.append(static_cast<char>((value >> shift) & 0xff));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kavri-device-icon <output.icns>\n");
        return 2;
    }
    const QImage icon = kavri::drawBrandIcon(1024);
    QByteArray body;
    for (const auto& member : members) {
        const int pixels = member.points * member.scale;
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!kavri::KavriImages::mark(icon, pixels, member.scale).save(&buffer, "PNG")) return 1;
        body.append(member.type, 4);
        appendBigEndian(body, static_cast<std::uint32_t>(png.size() + 8));
        body.append(png);
    }
    QByteArray file("icns");
    appendBigEndian(file, static_cast<std::uint32_t>(body.size() + 8));
    file.append(body);
    QFile out(QString::fromLocal8Bit(argv[1]));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(file) != file.size()) return 1;
    return out.flush() ? 0 : 1;
}
