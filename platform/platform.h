// Stand-ins for what Linux lacks of the original platform live in this folder.
