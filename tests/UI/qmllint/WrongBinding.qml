import QtQuick
import PenWise

// A view with one fault the linter must find: the model has no property "draftText".
Item {
    id: view
    required property QuickBarModel barModel
    readonly property string draft: view.barModel.draftText
}
