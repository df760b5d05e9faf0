"""Conway's Life with a Gosper glider gun, loaded from the RLE file that ships with morvanto.

python examples/life_glider_gun.py [picture.png]
"""

import sys

import morvanto
from morvanto import rle

width, height, generations = 128, 96, 300

gun = rle.bundled("gosper_glider_gun")
rule = morvanto.life_like(gun.rule or "B3/S23")

# Row 0 is the bottom row of the window: put the gun near the top-left corner.
grid = morvanto.empty_grid(width, height)
morvanto.place(grid, gun.cells, 4, height - gun.height - 4)

result = morvanto.simulate(grid, rule, generations)
print(f"{gun.name}: after {generations} generations {result.sum()} cells are alive")

picture = sys.argv[1] if len(sys.argv) > 1 else "life_glider_gun.png"
morvanto.save_png(result, picture, scale=3)
print(f"saved {picture}")
