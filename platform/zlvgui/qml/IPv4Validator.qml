import QtQuick 2.15

// Accepts a dotted IPv4 address: four numbers of 0 to 255 without leading zeros. A text on its
// way to one is intermediate (the field takes it, but it is not acceptable yet).
RegularExpressionValidator {
    regularExpression: /^((25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])\.){3}(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])$/
}
