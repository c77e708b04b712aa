import QtQuick.Controls.Basic

// Help text shown after a short hover.
ToolTip {
    delay: 600
    font.pixelSize: 12
}
