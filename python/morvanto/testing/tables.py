"""Rule tables written out entry by entry, so that tests do not check the builders against
themselves.

With two states the neighbourhood index of a cell is its number of live neighbours, so entry
``current * 9 + alive`` is the next state.
"""

# Conway's Life, B3/S23: a dead cell with three live neighbours is born (entry 3), a live one
# with two or three stays (entries 9 + 2 and 9 + 3).
LIFE = [0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0]
