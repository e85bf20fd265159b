pragma ComponentBehavior: Bound
import QtQuick

// The bar's one motion: a quick spring that settles without a visible bounce (a response of
// 0.22 s with 85 % of critical damping), drawn as a curve that follows it.
NumberAnimation {
    duration: 280
    easing.type: Easing.BezierSpline
    easing.bezierCurve: [0.35, 0.6, 0.05, 1.02, 1, 1]
}
