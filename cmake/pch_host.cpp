// The unit that carries the precompiled headers' own build; it holds no code.
