"""Rock-paper-scissors: paper (1) beats rock (0), scissors (2) beat paper, rock beats
scissors. A cell is taken over by the state that beats it when at least three of its
neighbours hold that state. The rule is written as a plain Python function.

    python examples/rock_paper_scissors.py [picture.png]
"""

import sys

import morvanto

width, height, generations = 200, 150, 300


def next_state(current, counts):
    """counts[s] is how many of the eight neighbours are in state s."""
    winner = (current + 1) % 3
    return winner if counts[winner] >= 3 else current


rule = morvanto.from_function(next_state, states=3)
grid = morvanto.random_grid(width, height, states=3, density=2 / 3, seed=1)

result = morvanto.simulate(grid, rule, generations)
rock, paper, scissors = morvanto.populations(result, 3)
print(f"after {generations} generations: {rock} rock, {paper} paper, {scissors} scissors")

picture = sys.argv[1] if len(sys.argv) > 1 else "rock_paper_scissors.png"
morvanto.save_png(result, picture, scale=3)
print(f"saved {picture}")
