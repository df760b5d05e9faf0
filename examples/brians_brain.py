"""Brian's Brain, a Generations rule: cells fire (1) with exactly two firing neighbours, then
spend a generation refractory (2) before they are ready (0) again.

    python examples/brians_brain.py [picture.png]
"""

import sys

import morvanto

width, height, generations = 200, 150, 200

rule = morvanto.generations("B2/S/C3")  # the same rule as "/2/3"
grid = morvanto.random_grid(width, height, states=3, density=0.3, seed=1)

result = morvanto.simulate(grid, rule, generations)
ready, firing, refractory = morvanto.populations(result, 3)
print(f"after {generations} generations: {firing} firing, {refractory} refractory, {ready} ready")

picture = sys.argv[1] if len(sys.argv) > 1 else "brians_brain.png"
morvanto.save_png(result, picture, scale=3)
print(f"saved {picture}")
