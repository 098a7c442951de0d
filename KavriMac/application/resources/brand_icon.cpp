// Draws the image asset "BrandIcon". Run at build time: kavri-brand-icon <output.png>
#include "KavriMac/application/resources/brand_icon_drawing.hpp"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kavri-brand-icon <output.png>\n");
        return 2;
    }
    return kavri::drawBrandIcon(512).save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
