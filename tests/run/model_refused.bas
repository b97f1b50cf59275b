! A model entry with a typing slip is refused before the run (status 2).
t = target_open(1, 2, 3)
