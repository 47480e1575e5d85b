
function initialize() {
 presses=0;
 lastTouch=0;
 color_changed=base;
 text_changed=new MFString('ready') ;
}
function set_fraction(value,timestamp) {
 angle=value*6.2832;
 position_changed=new SFVec2f(origin.x+radius*Math.cos(angle),origin.y+radius*Math.sin(angle)) ;
 size_changed=weights[0]+weights[1]*value+weights[2]*value*value;
}
function set_pressed(value,timestamp) {
 if (value) {
  presses=presses+1;
  color_changed=new SFColor(1,0,0) ;
 }
 else {
  color_changed=base;
 }
}
function set_touchTime(value,timestamp) {
 lastTouch=value;
 if (verbose) text_changed=new MFString(prefix+presses,'at '+value) ;
}
function set_point(value,timestamp) {
 origin.x=value.x;
 origin.y=value.y;
}
function set_tint(value,timestamp) {
 base.r=value.r;
 base.g=value.g;
 base.b=value.b;
}
function set_turn(value,timestamp) {
 radius=40+40*value.angle/6.2832;
}
function set_indices(value,timestamp) {
 total=0;
 for (i=0;i<value.length;i++)total+=value[i];
 presses=total;
}
function set_label(value,timestamp) {
 text_changed=new MFString(value) ;
}
function set_count(value,timestamp) {
 presses=value;
}
function eventsProcessed() {
 if (presses>99) presses=0;
}
function shutdown() {
 verbose=false;
}

