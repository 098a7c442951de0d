#pragma once

#include <QImage>

namespace kavri {

// The image asset "BrandIcon": a Mac display with a tablet before it, on the product's
// night-blue tile, `side` pixels square.
QImage drawBrandIcon(int side);

}  // namespace kavri
