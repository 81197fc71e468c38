# Reads a SpriteFrames resource as Godot 3 loads it (after one import pass) and writes, per
# animation frame, what the engine would draw: the frame's region of its atlas texture placed
# at its margin's offset in a frame of region size plus margin size, as RGBA8 bytes in hex.
# Godot 3 takes every argument as its own, so the resource (a res:// path) and the JSON file to
# write come in FRAMES_RESOURCE and FRAMES_OUT.
extends SceneTree

func _init():
	var resource = OS.get_environment("FRAMES_RESOURCE")
	var target = OS.get_environment("FRAMES_OUT")
	if resource == "" or target == "":
		printerr("frames.gd: set FRAMES_RESOURCE and FRAMES_OUT")
		quit(2)
		return
	var frames = load(resource)
	if not (frames is SpriteFrames):
		printerr("frames.gd: cannot load SpriteFrames from " + resource)
		quit(3)
		return
	var pictures = {}
	var out = {}
	for name in frames.get_animation_names():
		var list = []
		for k in range(frames.get_frame_count(name)):
			var texture = frames.get_frame(name, k)
			if not (texture is AtlasTexture):
				printerr("frames.gd: frame %d of %s is no AtlasTexture" % [k, name])
				quit(4)
				return
			# The picture file as the texture names it, read with Godot's own PNG loader.
			var path = texture.atlas.resource_path
			if not pictures.has(path):
				var picture = Image.new()
				if picture.load(path) != OK:
					printerr("frames.gd: cannot read " + path)
					quit(5)
					return
				picture.convert(Image.FORMAT_RGBA8)
				pictures[path] = picture
			var region = texture.region
			var margin = texture.margin
			var drawn = Image.new()
			drawn.create(int(region.size.x + margin.size.x), int(region.size.y + margin.size.y), false, Image.FORMAT_RGBA8)
			drawn.blit_rect(pictures[path], region, margin.position)
			list.append({
				"region": [region.position.x, region.position.y, region.size.x, region.size.y],
				"margin": [margin.position.x, margin.position.y, margin.size.x, margin.size.y],
				"w": drawn.get_width(), "h": drawn.get_height(),
				"rgba": drawn.get_data().hex_encode()})
		out[name] = list
	var file = File.new()
	if file.open(target, File.WRITE) != OK:
		printerr("frames.gd: cannot write " + target)
		quit(6)
		return
	file.store_string(to_json(out))
	file.close()
	quit(0)
