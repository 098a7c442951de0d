import QtQuick

// The platform's clear glass, drawn: a faint sheen from the top edge in the item's rounded
// shape (the caller sets the radius).
Rectangle {
    gradient: Gradient {
        GradientStop { position: 0; color: Qt.rgba(1, 1, 1, 0.10) }
        GradientStop { position: 0.5; color: Qt.rgba(1, 1, 1, 0.02) }
        GradientStop { position: 1; color: Qt.rgba(1, 1, 1, 0.05) }
    }
}
