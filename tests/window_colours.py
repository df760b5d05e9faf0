"""The colours the window shows for states 0 to 13, written out here rather than taken from the
code, so that the window tests and the picture tests check both against the same table."""

WINDOW_PALETTE = [
    (20, 20, 20),
    (255, 255, 255),
    (255, 20, 20),
    (20, 30, 60),
    (40, 45, 80),
    (80, 67, 100),
    (160, 100, 120),
    (64, 150, 140),
    (128, 225, 160),
    (0, 81, 180),
    (0, 121, 200),
    (0, 181, 220),
    (0, 15, 240),
    (0, 22, 4),
]
