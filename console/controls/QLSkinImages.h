// The controls' own pictures, drawn in code: button faces for the normal, hover,
// down and disabled states (PNG bytes, stretch column 10) and the frames of a wait
// animation.
#pragma once

#include "QLSkinButton.h"

#include <QByteArray>
#include <QIcon>
#include <QList>

// Size and stretch column of the drawn faces.
inline constexpr int kFaceWidth = 60;
inline constexpr int kFaceHeight = 24;
inline constexpr int kFaceStretch = 10;

// PNG bytes of the face of a state (Normal for a state without its own face).
QByteArray DrawnButtonFace(TQLButtonState state);
// Gives a button the drawn Normal, Hover, Down and Disabled faces.
void UseDrawnFaces(TQLSkinButton* button);
// A small solid arrow (direction as for DrawArrow) centred in a transparent square.
QImage DrawnArrow(int direction, int size = 9, TColor colour = clBlack);
// `count` frames of a turning wait mark, `size` pixels square.
QList<QIcon> WaitAnimationFrames(int count = 8, int size = 16);
