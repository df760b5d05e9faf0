"""A cyclic automaton with 14 states: a cell in state s moves on to s + 1 (mod 14) as soon as
one of its neighbours is there already. From random noise, spirals take over.

    python examples/cyclic.py [picture.png]
"""

import sys

import morvanto

states, width, height, generations = 14, 200, 150, 400

rule = morvanto.cyclic(states, threshold=1)
# A density of 13/14 spreads the cells evenly over all 14 states.
grid = morvanto.random_grid(width, height, states=states, density=13 / 14, seed=1)

result = morvanto.simulate(grid, rule, generations)
print(f"after {generations} generations, cells per state:", morvanto.populations(result, states))

picture = sys.argv[1] if len(sys.argv) > 1 else "cyclic.png"
morvanto.save_png(result, picture, scale=3)
print(f"saved {picture}")
